// The page's MP3 encoder: LAME 3.100 built as a WebAssembly module (mp3.wasm of
// wasm-media-encoders 0.6.4). This is our own glue over the module's C interface; each encoder
// lives in a module instance of its own whose memory is reused from call to call.

/** What the module exports (checked against mp3.wasm with WebAssembly.Module.exports). */
interface Mp3ModuleExports {
  memory: WebAssembly.Memory;
  _initialize(): void;
  malloc(size: number): number;
  free(address: number): void;
  /** A handle, 0 on failure. `params` points at {i32 bit rate in kbit/s, f32 VBR quality}. */
  enc_init(sampleRate: number, channels: number, params: number): number;
  /** Address of a table holding one input buffer address per channel, 0 on failure. */
  enc_get_pcm(handle: number, frames: number): number;
  /** Bytes written to the output buffer, negative on error. */
  enc_encode(handle: number, frames: number): number;
  enc_flush(handle: number): number;
  enc_get_out_buf(handle: number): number;
  enc_free(handle: number): void;
}

export interface Mp3EncoderSettings {
  sampleRate: number;
  /** 1 for every recording; the module also takes 2. */
  channels?: number;
  /** Constant bit rate in kbit/s. */
  bitRate?: number;
}

/** Constant bit rate: LAME's VBR quality slot holds -1. */
const CONSTANT_BIT_RATE = -1;
export const MP3_BIT_RATE_KBPS = 16;

export class Mp3Encoder {
  private handle = 0;
  private channels = 1;
  /** Views of the module's memory, made again whenever the memory grows. */
  private heapU8: Uint8Array;
  private heapU32: Uint32Array;
  private heapF32: Float32Array;

  private constructor(private readonly exports: Mp3ModuleExports) {
    const { buffer } = exports.memory;
    this.heapU8 = new Uint8Array(buffer);
    this.heapU32 = new Uint32Array(buffer);
    this.heapF32 = new Float32Array(buffer);
  }

  /**
   * Instantiates the module once for this encoder (with its two imports), runs its start-up and
   * configures it.
   */
  static async create(
    module: WebAssembly.Module,
    settings: Mp3EncoderSettings,
  ): Promise<Mp3Encoder> {
    // The module may grow its memory during start-up already, before the encoder exists.
    const memoryGrowth = { notify: (): void => undefined };
    const imports = {
      env: {
        // A grown memory detaches every view of the old buffer; views are made again from here.
        emscripten_notify_memory_growth: () => memoryGrowth.notify(),
      },
      wasi_snapshot_preview1: {
        proc_exit: () => undefined,
      },
    };
    const instance = await WebAssembly.instantiate(module, imports);
    const encoder = new Mp3Encoder(instance.exports as unknown as Mp3ModuleExports);
    memoryGrowth.notify = () => encoder.makeViews();
    encoder.exports._initialize();
    encoder.makeViews();
    encoder.configure(settings);
    return encoder;
  }

  /** (Re)configures the encoder; a previous configuration is freed first. */
  configure({ sampleRate, channels = 1, bitRate = MP3_BIT_RATE_KBPS }: Mp3EncoderSettings): void {
    const wasm = this.exports;
    if (this.handle) {
      wasm.enc_free(this.handle);
      this.handle = 0;
    }
    const params = wasm.malloc(8);
    if (!params) throw new Error("Failed to allocate parameter buffer");
    const view = new DataView(this.views().buffer, params, 8);
    view.setInt32(0, bitRate, true);
    view.setFloat32(4, CONSTANT_BIT_RATE, true);
    const handle = wasm.enc_init(sampleRate, channels, params);
    wasm.free(params);
    if (!handle) throw new Error("Encoder initialization failed!");
    this.handle = handle;
    this.channels = channels;
  }

  /**
   * Encodes mono samples given in one or more consecutive pieces, in one call of the module. Each
   * piece is written straight into the module's input buffer: the only copy the samples see.
   * Returns a copy of the bytes produced (possibly none: LAME holds back a frame's worth).
   */
  encode(pieces: Float32Array | readonly Float32Array[]): Uint8Array {
    const parts = pieces instanceof Float32Array ? [pieces] : pieces;
    const frames = parts.reduce((sum, part) => sum + part.length, 0);
    if (frames === 0) return new Uint8Array(0);
    const wasm = this.exports;
    const table = wasm.enc_get_pcm(this.requireHandle(), frames);
    if (!table) throw new Error("PCM buffer allocation failed!");
    this.views();
    for (let channel = 0; channel < this.channels; channel++) {
      let index = this.heapU32[(table >> 2) + channel] >> 2;
      for (const part of parts) {
        this.heapF32.set(part, index);
        index += part.length;
      }
    }
    return this.takeOutput(wasm.enc_encode(this.handle, frames));
  }

  /** The encoder's last bytes (the frames LAME still holds). */
  flush(): Uint8Array {
    return this.takeOutput(this.exports.enc_flush(this.requireHandle()));
  }

  /** Frees the encoder; the instance and its memory go with the last reference. */
  free(): void {
    if (this.handle) this.exports.enc_free(this.handle);
    this.handle = 0;
  }

  private takeOutput(count: number): Uint8Array {
    if (count < 0) throw new Error(`Error while encoding ${count}`);
    if (count === 0) return new Uint8Array(0);
    const address = this.exports.enc_get_out_buf(this.handle);
    return this.views().slice(address, address + count);
  }

  private requireHandle(): number {
    if (!this.handle) throw new Error("Encoder initialization failed!");
    return this.handle;
  }

  private makeViews(): void {
    const { buffer } = this.exports.memory;
    this.heapU8 = new Uint8Array(buffer);
    this.heapU32 = new Uint32Array(buffer);
    this.heapF32 = new Float32Array(buffer);
  }

  /** The byte view, current even if a growth went unannounced. */
  private views(): Uint8Array {
    if (this.heapU8.buffer !== this.exports.memory.buffer) this.makeViews();
    return this.heapU8;
  }
}
