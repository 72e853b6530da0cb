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

export type ListeningState =
  "pending" | "waiting" | "error" | "idle" | "recording" | "processing" | "failed";

/**
 * What kept the recording from being stored at its end, while nothing is trying again: its last
 * encoding or its store failed; the recorder keeps the recording and another `finish` may succeed.
 */
export function finishFailureOf(
  recorder: Pick<Recorder, "status" | "errors">,
): { stage: "storage" | "encoding"; error: Error } | null {
  if (recorder.status !== RecorderStatus.FINISHING) return null;
  const { storage, encoding } = recorder.errors;
  if (storage) return { stage: "storage", error: storage };
  if (encoding) return { stage: "encoding", error: encoding };
  return null;
}

type RecorderView = Pick<
  Recorder,
  "microphoneAccessStatus" | "status" | "errors" | "durationSeconds" | "awaitingGesture"
>;

/** Nothing recorded yet, and the audio graph could not be made; a start makes it again. */
const cannotStart = (recorder: RecorderView) =>
  recorder.status === RecorderStatus.STOPPED &&
  recorder.durationSeconds === 0 &&
  recorder.errors.encoding !== null;

/** The button's state from the microphone's access, the recorder's status and its failures. */
export function listeningStateOf(recorder: RecorderView): ListeningState {
  const { microphoneAccessStatus, status } = recorder;
  if (finishFailureOf(recorder)) return "failed";
  if (cannotStart(recorder)) return "error";
  // Starting (or about to, once the microphone is granted) on audio that may not run before the
  // user's first click: the button must not look as if it recorded.
  if (
    recorder.awaitingGesture &&
    (status === RecorderStatus.STARTING || status === RecorderStatus.STOPPED)
  ) {
    return "waiting";
  }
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

/** Plain words for a recording that could not be kept, and what to do. */
function finishFailureText({ stage, error }: NonNullable<ReturnType<typeof finishFailureOf>>) {
  if (stage === "encoding") return "It could not be encoded. Please retry.";
  return error.name === "QuotaExceededError"
    ? "The disk is full. Free some space, then retry."
    : "It could not be stored. Please retry.";
}

/** What a paused recording met on the way: its stream was lost, or a second failed to encode. */
function pausedBecause(recorder: Pick<Recorder, "errors">): string | undefined {
  if (recorder.errors.microphoneAccess) return recorder.errors.microphoneAccess.message;
  if (recorder.errors.encoding) return "Some audio could not be encoded.";
  return undefined;
}

export interface ListeningButtonProps {
  recorder: Recorder;
  canPause?: boolean;
  labelStart?: string;
  labelResume?: string;
  labelStop?: string;
  onClick?: (status: RecorderStatus) => void;
  /**
   * How the button ends the recording, after a stop that cannot pause and on the retry of a
   * failed end: the recorder's `finish` unless the card has its own.
   */
  finish?: () => Promise<unknown>;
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
  finish = () => recorder.finish(),
}: ListeningButtonProps) {
  const snapshot = useSnapshot(recorder);
  const [labelId] = useState(() => `label-${nanoid()}`);
  const state = listeningStateOf(snapshot);
  const finishFailure = finishFailureOf(snapshot);
  const muted = snapshot.isMuted;

  const warning = <ExclamationTriangleIcon width={20} height={20} />;
  const spinner = <Spinner size="2" />;
  const time = <RecordingTime recorder={recorder} />;
  const devices = <AudioDeviceSelect recorder={recorder} />;
  const mutedLabels = { label: "Microphone Muted", subLabel: "Please check your settings" };
  const retryButton = (onClick?: () => void) => (
    <Button
      size="1"
      variant="ghost"
      className={styles.cellButton}
      onClick={
        onClick &&
        ((event) => {
          event.stopPropagation();
          onClick();
        })
      }
    >
      <ReloadIcon />
      Retry
    </Button>
  );

  const contents = ((): Contents => {
    switch (state) {
      case "pending":
        return {
          color: "blue",
          label: "Waiting for microphone",
          subLabel: "Please allow access when prompted",
          topLeft: spinner,
        };
      case "waiting":
        // The click on the button is the gesture the audio waits for.
        return {
          color: "orange",
          label: "Click to Start Listening",
          subLabel: "Recording has not started yet",
          topLeft: warning,
        };
      case "error": {
        const denied = !cannotStart(snapshot);
        return {
          color: "orange",
          label: denied ? "Microphone Access Denied" : "Recorder Failed to Start",
          subLabel: denied ? "Please enable microphone access" : "Please retry",
          topLeft: warning,
          bottomLeft: retryButton(() =>
            denied
              ? recorder.retryMicrophoneAccess()
              : void recorder.start().catch(reportedByRecorder),
          ),
          bottomRight: denied && (
            <Button size="1" variant="ghost" className={styles.cellButton} asChild>
              <a href={microphoneHelpUrl} target="_blank" rel="noreferrer">
                <QuestionMarkCircledIcon />
                Get help with microphone access
              </a>
            </Button>
          ),
        };
      }
      case "failed":
        // The Retry cell leaves the click to the button, which finishes again.
        return {
          color: "orange",
          label: "Recording Not Saved",
          subLabel: finishFailure ? finishFailureText(finishFailure) : undefined,
          topLeft: warning,
          bottomLeft: retryButton(),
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
              subLabel: pausedBecause(snapshot),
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
    // The click itself lets the audio run, and the recording then starts.
    if (listeningStateOf(recorder) === "waiting") return;
    switch (recorder.status) {
      case RecorderStatus.STOPPING:
      case RecorderStatus.STOPPED:
        recorder.start().catch(reportedByRecorder);
        break;
      case RecorderStatus.STARTING:
      case RecorderStatus.STARTED: {
        const stopped = recorder.stop().catch(reportedByRecorder);
        if (!canPause) void stopped.then(() => finish().catch(reportedByRecorder));
        break;
      }
      case RecorderStatus.FINISHING:
        if (finishFailureOf(recorder)) finish().catch(reportedByRecorder);
        break;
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
