import { useEffect, useState } from "react";
import { proxy, useSnapshot } from "valtio";
import { subscribeKey } from "valtio/utils";
import { audioStorage } from "../audio";
import { monitoring } from "../monitoring";
import { platform } from "../platform";

export type AudioPlayerStatus = "BUFFERING" | "PAUSED" | "PLAYING" | "DISABLED";

/** A player of one recording: a stored recording's id or an http(s) address. */
export interface AudioPlayerState {
  status: AudioPlayerStatus;
  /** Seconds. */
  currentTime: number;
  /** Seconds; 0 until known. */
  duration: number;
  src: string;
  readonly isPlaying: boolean;
  readonly isBuffering: boolean;
  readonly isDisabled: boolean;
  play(): Promise<void>;
  pause(): void;
  toggle(): Promise<void>;
  seek(seconds: number): void;
  setDuration(seconds: number): void;
  dispose(): void;
}

/** The audio elements of the live players: playing one pauses the others. */
const liveElements = new Set<HTMLAudioElement>();
const elementOf = new WeakMap<AudioPlayerState, HTMLAudioElement>();

/** The audio element of `player` (for tests). */
export const audioElementOf = (player: AudioPlayerState) => elementOf.get(player);

const isWebAddress = (src: string) => /^https?:\/\//i.test(src);

/** Pauses every live player. */
export function pauseAllPlayers(): void {
  for (const element of liveElements) element.pause();
}
/** Pauses every live player but the one of `element`. */
pauseAllPlayers.except = (element: HTMLAudioElement): void => {
  for (const other of liveElements) if (other !== element) other.pause();
};

/**
 * A player over an audio element of its own. A stored recording is read from `AudioStorage` at
 * the first `play` and kept as an object address until another one is played or the player goes.
 */
export function createAudioPlayer(src = ""): AudioPlayerState {
  const element = new Audio();
  element.preload = "metadata";
  if (isWebAddress(src)) element.src = src;
  liveElements.add(element);

  /** Each player keeps its own loaded recording, so two cards of one recording both play. */
  let loadedId: string | null = null;
  let objectUrl: string | null = null;
  let loading: Promise<void> | null = null;

  // Two writers of the duration, in no fixed order: the card gives the stored recording's
  // length at mount, the element reports its own once it has read the data (at the first play),
  // and may report none or 0 for an MP3 it has not scanned. Taking whichever came last let a late
  // report of 0 leave the track at 0 while the audio played; the recording's own length wins,
  // and the element's only fills in without it.
  let givenDuration = 0;
  let reportedDuration = 0;
  const usable = (seconds: number) => (Number.isFinite(seconds) && seconds > 0 ? seconds : 0);
  const settleDuration = () => {
    player.duration = givenDuration || reportedDuration;
  };

  const player: AudioPlayerState = proxy<AudioPlayerState>({
    status: src ? "PAUSED" : "DISABLED",
    currentTime: 0,
    duration: 0,
    src,
    get isPlaying() {
      return this.status === "PLAYING";
    },
    get isBuffering() {
      return this.status === "BUFFERING";
    },
    get isDisabled() {
      return this.status === "BUFFERING" || this.status === "DISABLED";
    },
    play: () => play(),
    pause: () => pause(),
    toggle: () => (player.isPlaying ? Promise.resolve(pause()) : play()),
    seek: (seconds) => {
      element.currentTime = seconds;
      player.currentTime = seconds;
      monitoring.sendEvent("audio-seek");
    },
    setDuration: (seconds) => {
      givenDuration = usable(seconds);
      settleDuration();
    },
    dispose: () => {
      liveElements.delete(element);
      pause();
      releaseLoaded();
    },
  });
  elementOf.set(player, element);

  const on = (type: string, handler: () => void) => element.addEventListener(type, handler);
  const takeReportedDuration = () => {
    // Recordings made by the web view's media recorder report an infinite duration; the card
    // gives the real one.
    reportedDuration = usable(element.duration);
    settleDuration();
  };
  on("loadedmetadata", takeReportedDuration);
  on("durationchange", takeReportedDuration);
  on("timeupdate", () => (player.currentTime = element.currentTime));
  on("waiting", () => (player.status = "BUFFERING"));
  on("canplay", () => (player.status = "PAUSED"));
  on("playing", () => (player.status = "PLAYING"));
  on("pause", () => (player.status = "PAUSED"));
  on("play", () => (player.status = "BUFFERING"));

  subscribeKey(
    player,
    "src",
    (next) => {
      // A stored recording is read only when it is played.
      if (!isWebAddress(next)) return;
      releaseLoaded();
      element.src = next;
    },
    true,
  );

  function releaseLoaded(): void {
    if (objectUrl) URL.revokeObjectURL(objectUrl);
    objectUrl = null;
    loadedId = null;
  }

  async function load(id: string): Promise<void> {
    releaseLoaded();
    loadedId = id;
    const time = element.currentTime;
    let data: Blob | undefined;
    try {
      data = await audioStorage.getData(id);
    } catch (error) {
      platform.logger.error(error);
      loadedId = null; // read again at the next play
      return;
    }
    // Gone from the store (pruned or transcribed): the element gets no source and cannot play.
    if (!data || loadedId !== id) return;
    objectUrl = URL.createObjectURL(data);
    element.src = objectUrl;
    element.currentTime = time;
  }

  async function play(): Promise<void> {
    pauseAllPlayers.except(element);
    const id = player.src;
    if (id && !isWebAddress(id) && id !== loadedId) {
      const started = (loading = load(id));
      await started.finally(() => {
        if (loading === started) loading = null;
      });
    } else if (loading) {
      await loading;
    }
    // No source (a recording no longer stored): the player stays as it was, rather than waiting
    // for data that will never come.
    if (element.src === "") return;
    const playing = element.play();
    monitoring.sendEvent("audio-play");
    // Rejected when a pause comes first or the data cannot be decoded; the element's events
    // have set the status already.
    await playing.catch(() => undefined);
  }

  function pause(): void {
    element.pause();
    monitoring.sendEvent("audio-pause");
  }

  return player;
}

function changeSource(player: AudioPlayerState, src: string): void {
  if (src && src !== player.src) player.src = src;
}

/**
 * The component's one player, made at its first render: a later non-empty `src` replaces the
 * player's, and the player is disposed when the component goes away.
 */
export function useAudioPlayer(src: string) {
  const [player] = useState(() => createAudioPlayer(src));
  useEffect(() => changeSource(player, src), [src, player]);
  useEffect(() => {
    // A component mounted again (as development's strict mode does) takes its player back.
    const element = elementOf.get(player);
    if (element) liveElements.add(element);
    return () => player.dispose();
  }, [player]);
  return useSnapshot(player);
}
