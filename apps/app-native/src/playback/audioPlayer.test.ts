import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { audioStorage } from "../audio";
import { monitoring } from "../monitoring";
import {
  audioElementOf,
  createAudioPlayer,
  pauseAllPlayers,
  type AudioPlayerState,
} from "./audioPlayer";

let events: MockInstance<typeof monitoring.sendEvent>;
let players: AudioPlayerState[];

beforeEach(() => {
  events = vi.spyOn(monitoring, "sendEvent").mockImplementation(() => undefined);
  players = [];
});

afterEach(() => {
  for (const player of players) player.dispose();
  vi.restoreAllMocks();
});

function makePlayer(src?: string) {
  const player = createAudioPlayer(src);
  players.push(player);
  return { player, element: audioElementOf(player)! };
}

const eventNames = () => events.mock.calls.map(([name]) => name);

describe("createAudioPlayer", () => {
  it("is disabled without a source and paused with one", () => {
    const { player } = makePlayer();
    expect(player).toMatchObject({
      status: "DISABLED",
      isDisabled: true,
      currentTime: 0,
      duration: 0,
    });
    expect(makePlayer("id-1").player).toMatchObject({ status: "PAUSED", isDisabled: false });
  });

  it("follows its element's events", () => {
    const { player, element } = makePlayer();
    const steps: [string, string][] = [
      ["play", "BUFFERING"],
      ["playing", "PLAYING"],
      ["waiting", "BUFFERING"],
      ["canplay", "PAUSED"],
      ["playing", "PLAYING"],
      ["pause", "PAUSED"],
    ];
    for (const [type, status] of steps) {
      element.dispatchEvent(new Event(type));
      expect(player.status, type).toBe(status);
      expect(player.isPlaying).toBe(status === "PLAYING");
      expect(player.isBuffering).toBe(status === "BUFFERING");
      expect(player.isDisabled).toBe(status === "BUFFERING");
    }
  });

  it("takes the element's duration unless it is infinite, and its time", () => {
    const { player, element } = makePlayer("id-1");
    const duration = vi.spyOn(element, "duration", "get").mockReturnValue(Infinity);
    element.dispatchEvent(new Event("loadedmetadata"));
    expect(player.duration).toBe(0);
    duration.mockReturnValue(42.5);
    element.dispatchEvent(new Event("loadedmetadata"));
    expect(player.duration).toBe(42.5);
    element.currentTime = 3;
    element.dispatchEvent(new Event("timeupdate"));
    expect(player.currentTime).toBe(3);
  });

  it.each([
    {
      case: "the element reports 0 after the card",
      steps: [
        ["card", 12.5],
        ["element", 0],
      ],
      duration: 12.5,
    },
    {
      case: "the element reports another length after the card",
      steps: [
        ["card", 12.5],
        ["element", 13],
      ],
      duration: 12.5,
    },
    {
      case: "the card knows none after the element",
      steps: [
        ["element", 30],
        ["card", 0],
      ],
      duration: 30,
    },
    {
      case: "the card knows none, the element none",
      steps: [
        ["card", 0],
        ["element", Infinity],
      ],
      duration: 0,
    },
    {
      case: "the element's length changes, without the card",
      steps: [
        ["element", 3],
        ["change", 9],
      ],
      duration: 9,
    },
  ] as const)("keeps the recording's length whoever writes last: $case", ({ steps, duration }) => {
    const { player, element } = makePlayer("id-1");
    const reported = vi.spyOn(element, "duration", "get");
    for (const [writer, seconds] of steps) {
      if (writer === "card") {
        player.setDuration(seconds);
        continue;
      }
      reported.mockReturnValue(seconds);
      element.dispatchEvent(new Event(writer === "element" ? "loadedmetadata" : "durationchange"));
    }
    expect(player.duration).toBe(duration);
  });

  it("gives a web address to the element at once, in either case of letters", () => {
    const { player, element } = makePlayer("HTTPS://example.test/a.mp3");
    expect(element.src).toBe("https://example.test/a.mp3");
    player.src = "http://example.test/b.mp3";
    expect(element.src).toBe("http://example.test/b.mp3");
    player.src = "stored-id";
    expect(element.src).toBe("http://example.test/b.mp3");
  });

  it("loads a stored recording once, reuses it, and releases it for the next one", async () => {
    const first = await audioStorage.insert(new Blob(["one"], { type: "audio/mpeg" }), {
      durationMs: 1000,
    });
    const second = await audioStorage.insert(new Blob(["two"], { type: "audio/mpeg" }), {
      durationMs: 1000,
    });
    const getData = vi.spyOn(audioStorage, "getData");
    const revoke = vi.spyOn(URL, "revokeObjectURL");
    const { player, element } = makePlayer(first);

    element.currentTime = 7;
    await player.play();
    const firstUrl = element.src;
    expect(firstUrl).toMatch(/^blob:/);
    expect(element.currentTime).toBe(7);
    player.pause();
    await player.play();
    expect(getData.mock.calls).toEqual([[first]]);
    expect(element.src).toBe(firstUrl);

    player.src = second;
    await player.play();
    expect(getData.mock.calls).toEqual([[first], [second]]);
    expect(revoke).toHaveBeenCalledWith(firstUrl);
    expect(element.src).not.toBe(firstUrl);
    expect(eventNames()).toEqual(["audio-play", "audio-pause", "audio-play", "audio-play"]);
  });

  it("does not play a recording that is no longer stored", async () => {
    const { player, element } = makePlayer("gone");
    const play = vi.spyOn(element, "play");
    await player.play();
    expect(play).not.toHaveBeenCalled();
    expect(player.status).toBe("PAUSED");
    expect(eventNames()).toEqual([]);
  });

  it("pauses every other player when one plays", async () => {
    const { player, element } = makePlayer("https://example.test/a.mp3");
    const others = [
      makePlayer("https://example.test/b.mp3"),
      makePlayer("https://example.test/c.mp3"),
    ];
    const pauses = others.map(({ element: other }) => vi.spyOn(other, "pause"));
    const own = vi.spyOn(element, "pause");
    await player.play();
    for (const pause of pauses) expect(pause).toHaveBeenCalledOnce();
    expect(own).not.toHaveBeenCalled();

    pauseAllPlayers();
    expect(own).toHaveBeenCalledOnce();
  });

  it("seeks the element and its time, and says so", () => {
    const { player, element } = makePlayer("https://example.test/a.mp3");
    player.seek(12.5);
    expect(element.currentTime).toBe(12.5);
    expect(player.currentTime).toBe(12.5);
    expect(eventNames()).toEqual(["audio-seek"]);
  });

  it("leaves the shared set and pauses when disposed", () => {
    const { player, element } = makePlayer("https://example.test/a.mp3");
    const pause = vi.spyOn(element, "pause");
    player.dispose();
    expect(pause).toHaveBeenCalledOnce();
    expect(eventNames()).toEqual(["audio-pause"]);
    pauseAllPlayers();
    expect(pause).toHaveBeenCalledOnce();
  });
});
