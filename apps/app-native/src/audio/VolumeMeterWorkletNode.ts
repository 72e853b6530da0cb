import volumeMeterWorkletUrl from "./worklets/VolumeMeterWorklet?worker&url";
import { VOLUME_METER_DEFAULTS, VOLUME_METER_PROCESSOR } from "./worklets/protocol";
import { AudioWorkletNodeBase, registerWorklet } from "./worklets/registerWorklet";

export interface VolumeMeterWorkletNodeOptions {
  /** Smoothing of the level per processing block. */
  averaging?: number;
}

/** A node of the `volume-meter` processor; its port delivers `VolumeMeterMessage`s. */
export class VolumeMeterWorkletNode extends AudioWorkletNodeBase {
  static readonly WORKLET_URL: string = volumeMeterWorkletUrl;

  static register(context: BaseAudioContext): Promise<void> {
    return registerWorklet(context, VolumeMeterWorkletNode.WORKLET_URL);
  }

  constructor(context: BaseAudioContext, options: VolumeMeterWorkletNodeOptions = {}) {
    super(context, VOLUME_METER_PROCESSOR, {
      numberOfInputs: 1,
      numberOfOutputs: 0,
      parameterData: { averaging: options.averaging ?? VOLUME_METER_DEFAULTS.averaging },
    });
  }
}
