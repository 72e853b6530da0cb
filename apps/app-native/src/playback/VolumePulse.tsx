import { useEffect, useRef } from "react";
import type { Recorder } from "../audio";
import { MicrophoneIcon } from "../kit";
import styles from "./VolumePulse.module.css";

/** The rings around the microphone: how strongly each follows the level, and how it fades. */
export const volumePulseCircles = [
  { opacity: 1, power: 0.6, scale: 6, decay: 0.97 },
  { opacity: 0.5, power: 0.5, scale: 16, decay: 0.98 },
  { opacity: 0.2, power: 0.4, scale: 24, decay: 0.95 },
] as const;

/**
 * A microphone with rings that swell with the recorder's level and fade slowly after it. It reads
 * the level on every animation frame and styles the rings without rendering again.
 */
export function VolumePulse({ recorder }: { recorder: Recorder }) {
  const rings = useRef<(HTMLDivElement | null)[]>([]);

  useEffect(() => {
    const shown = volumePulseCircles.map(() => 0);
    let frame = 0;
    const onFrame = () => {
      volumePulseCircles.forEach(({ opacity, power, scale, decay }, i) => {
        const level = recorder.volume ** power;
        shown[i] = level > shown[i] ? level : shown[i] * decay;
        const ring = rings.current[i];
        if (!ring) return;
        ring.style.opacity = String(shown[i] * opacity);
        ring.style.boxShadow = `0 0 0 ${shown[i] * scale}px var(--accent-contrast)`;
      });
      frame = requestAnimationFrame(onFrame);
    };
    frame = requestAnimationFrame(onFrame);
    return () => cancelAnimationFrame(frame);
  }, [recorder]);

  return (
    <div className={styles.volumePulse}>
      {volumePulseCircles.map((_, i) => (
        <div
          key={i}
          className={styles.circle}
          ref={(ring) => {
            rings.current[i] = ring;
          }}
        />
      ))}
      <MicrophoneIcon className={styles.icon} width={18} height={18} />
    </div>
  );
}
