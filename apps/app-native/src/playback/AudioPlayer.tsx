import { PauseIcon, PlayIcon } from "@radix-ui/react-icons";
import { Flex, IconButton } from "@radix-ui/themes";
import { useEffect } from "react";
import { cx, Spinner, type AccentColor } from "../kit";
import { useAudioPlayer } from "./audioPlayer";
import { Waveform } from "./Waveform";
import styles from "./AudioPlayer.module.css";

export interface AudioPlayerProps {
  /** A stored recording's id or an http(s) address. */
  src?: string;
  peaks?: ArrayLike<number> | null;
  /** Seconds; wins over the duration the element reports. */
  duration?: number;
  color?: AccentColor;
}

/** A play button and a seek track, drawn as the recording's waveform when its peaks are known. */
export function AudioPlayer({ src = "", peaks, duration, color = "blue" }: AudioPlayerProps) {
  const player = useAudioPlayer(src);
  const { setDuration } = player;
  useEffect(() => {
    if (duration !== undefined) setDuration(duration);
  }, [duration, setDuration]);

  const progress = player.duration > 0 ? player.currentTime / player.duration : 0;
  const hasPeaks = peaks !== undefined && peaks !== null;

  return (
    <Flex className={styles.audioPlayer} align="center" gap="2" data-accent-color={color}>
      <IconButton
        size="3"
        radius="full"
        color={color}
        variant={player.isPlaying ? "soft" : "solid"}
        disabled={player.isDisabled}
        aria-label={player.isPlaying ? "Pause" : "Play"}
        onClick={() => void player.toggle()}
      >
        {player.isBuffering ? (
          <Spinner size="1" />
        ) : player.isPlaying ? (
          <PauseIcon />
        ) : (
          <PlayIcon />
        )}
      </IconButton>
      <div className={cx(styles.seekTrack, hasPeaks && styles.withPeaks)}>
        {hasPeaks ? (
          <Waveform peaks={peaks} peakSpacing={2} progress={progress} />
        ) : (
          <div className={styles.seekTrackProgress} style={{ transform: `scaleX(${progress})` }} />
        )}
        <input
          className={styles.seekInput}
          type="range"
          min={0}
          max={player.duration}
          step={0.01}
          value={player.currentTime}
          aria-label="Seek"
          onChange={(event) => player.seek(Number(event.target.value))}
        />
      </div>
    </Flex>
  );
}
