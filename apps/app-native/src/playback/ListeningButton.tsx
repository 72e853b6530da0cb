import {
  ExclamationTriangleIcon,
  QuestionMarkCircledIcon,
  ReloadIcon,
} from "@radix-ui/react-icons";
import { Button, Text, Tooltip } from "@radix-ui/themes";
import { motion } from "motion/react";
import { nanoid } from "nanoid";
import { useState, type KeyboardEvent, type ReactNode, type SyntheticEvent } from "react";
import { useSnapshot } from "valtio";
import { MicrophoneAccessStatus, RecorderStatus, type Recorder } from "../audio";
import { Spinner, type AccentColor } from "../kit";
import { AudioDeviceSelect } from "./AudioDeviceSelect";
import { LiveWaveform } from "./LiveWaveform";
import { RecordingTime } from "./RecordingTime";
import { VolumePulse } from "./VolumePulse";
import styles from "./ListeningButton.module.css";

/** The product site's page on allowing the microphone. */
export const microphoneHelpUrl = `${import.meta.env.VITE_SITE_URL}/faqs?context=microphone-access`;

export type ListeningState = "pending" | "error" | "idle" | "recording" | "processing";

/** The button's state from the microphone's access and the recorder's status. */
export function listeningStateOf(
  microphoneAccessStatus: MicrophoneAccessStatus,
  status: RecorderStatus,
): ListeningState {
  if (microphoneAccessStatus === MicrophoneAccessStatus.PENDING) return "pending";
  if (microphoneAccessStatus === MicrophoneAccessStatus.DENIED) return "error";
  switch (status) {
    case RecorderStatus.STARTING:
    case RecorderStatus.STARTED:
      return "recording";
    case RecorderStatus.FINISHING:
    case RecorderStatus.FINISHED:
      return "processing";
    default:
      return "idle";
  }
}

export interface ListeningButtonProps {
  recorder: Recorder;
  canPause?: boolean;
  labelStart?: string;
  labelResume?: string;
  labelStop?: string;
  onClick?: (status: RecorderStatus) => void;
}

/** The recorder keeps its failures in `errors` (the cards show them); nothing more to do here. */
const reportedByRecorder = (): void => undefined;

/** Keeps a click or key press inside a cell from acting on the button. */
const keepInside = (event: SyntheticEvent) => event.stopPropagation();

interface Contents {
  color: AccentColor;
  label: string;
  subLabel?: string;
  topLeft: ReactNode;
  bottomLeft?: ReactNode;
  bottomRight?: ReactNode;
}

/**
 * The recording button of a consultation or dictation: it starts, pauses and ends the recording
 * and shows the microphone's state, level, elapsed time and device.
 */
export function ListeningButton({
  recorder,
  canPause = true,
  labelStart = "Start Listening",
  labelResume = "Continue Listening",
  labelStop = "Stop Listening",
  onClick,
}: ListeningButtonProps) {
  const snapshot = useSnapshot(recorder);
  const [labelId] = useState(() => `label-${nanoid()}`);
  const state = listeningStateOf(snapshot.microphoneAccessStatus, snapshot.status);
  const muted = snapshot.isMuted;

  const warning = <ExclamationTriangleIcon width={20} height={20} />;
  const spinner = <Spinner size="2" />;
  const time = <RecordingTime recorder={recorder} />;
  const devices = <AudioDeviceSelect recorder={recorder} />;
  const mutedLabels = { label: "Microphone Muted", subLabel: "Please check your settings" };

  const contents = ((): Contents => {
    switch (state) {
      case "pending":
        return {
          color: "blue",
          label: "Waiting for microphone",
          subLabel: "Please allow access when prompted",
          topLeft: spinner,
        };
      case "error":
        return {
          color: "orange",
          label: "Microphone Access Denied",
          subLabel: "Please enable microphone access",
          topLeft: warning,
          bottomLeft: (
            <Button
              size="1"
              variant="ghost"
              className={styles.cellButton}
              onClick={(event) => {
                event.stopPropagation();
                recorder.retryMicrophoneAccess();
              }}
            >
              <ReloadIcon />
              Retry
            </Button>
          ),
          bottomRight: (
            <Button size="1" variant="ghost" className={styles.cellButton} asChild>
              <a href={microphoneHelpUrl} target="_blank" rel="noreferrer">
                <QuestionMarkCircledIcon />
                Get help with microphone access
              </a>
            </Button>
          ),
        };
      case "idle":
        return muted
          ? {
              color: "gray",
              ...mutedLabels,
              topLeft: warning,
              bottomLeft: time,
              bottomRight: devices,
            }
          : {
              color: "teal",
              label: snapshot.durationSeconds > 0 ? labelResume : labelStart,
              topLeft: <VolumePulse recorder={recorder} />,
              bottomLeft: time,
              bottomRight: devices,
            };
      case "recording": {
        const waveform = (
          <LiveWaveform
            recorder={recorder}
            scrollPixelsPerSecond={0.05}
            peakThickness={1.5}
            color="rgba(255, 255, 255, 0.8)"
          />
        );
        return muted
          ? {
              color: "gray",
              ...mutedLabels,
              topLeft: waveform,
              bottomLeft: time,
              bottomRight: devices,
            }
          : {
              color: "red",
              label: labelStop,
              subLabel: canPause ? "You can resume later" : undefined,
              topLeft: waveform,
              bottomLeft: time,
              bottomRight: devices,
            };
      }
      case "processing":
        return { color: "blue", label: "Processing...", topLeft: spinner };
    }
  })();

  const act = () => {
    switch (recorder.status) {
      case RecorderStatus.STOPPING:
      case RecorderStatus.STOPPED:
        recorder.start().catch(reportedByRecorder);
        break;
      case RecorderStatus.STARTING:
      case RecorderStatus.STARTED: {
        const stopped = recorder.stop().catch(reportedByRecorder);
        if (!canPause) void stopped.then(() => recorder.finish().catch(reportedByRecorder));
        break;
      }
    }
    onClick?.(recorder.status);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    // Keys pressed on a control inside the button are that control's.
    if (event.target !== event.currentTarget) return;
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    act();
  };

  const quiet = snapshot.isQuiet && !muted;
  const topLeft = (
    <div className={styles.topLeft} onClick={keepInside}>
      {contents.topLeft}
    </div>
  );

  return (
    <div
      role="button"
      tabIndex={0}
      aria-labelledby={labelId}
      className={styles.listeningButton}
      data-accent-color={contents.color}
      data-state={state}
      onClick={act}
      onKeyDown={onKeyDown}
    >
      {/* Always wrapped, so that the cell's contents (a running waveform) stay when it changes. */}
      <Tooltip
        open={quiet}
        content={
          quiet && (
            <>
              Are you speaking?
              <br />
              Microphone is quiet
            </>
          )
        }
      >
        {topLeft}
      </Tooltip>
      <motion.div
        key={state}
        className={styles.topRight}
        initial={{ opacity: 0, y: 16 }}
        animate={{ opacity: 1, y: 0 }}
      >
        <Text id={labelId} size="3" weight="medium">
          {contents.label}
        </Text>
        {contents.subLabel && (
          <Text size="1" weight="light">
            {contents.subLabel}
          </Text>
        )}
      </motion.div>
      <div className={styles.bottomLeft}>{contents.bottomLeft}</div>
      <div className={styles.bottomRight} onClick={keepInside} onKeyDown={keepInside}>
        {contents.bottomRight}
      </div>
    </div>
  );
}
