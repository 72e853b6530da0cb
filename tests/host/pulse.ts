// A private PulseAudio server as the host's microphones: a null sink that a speech file is played
// into, and two sources that both hear it (so switching microphones keeps the speech). WebKitGTK
// captures from it through GStreamer exactly as it would from a real microphone.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";

import { type HostEnv, run, sleep } from "./harness";

export const microphones = ["Speech Microphone", "Second Microphone"] as const;

export interface PulseServer {
  /** What the host needs in its environment to reach this server. */
  env: { PULSE_SERVER: string };
  /** Plays a WAV into the microphones, over and over, until `stop` or `quiet`. */
  loop(wav: string): void;
  quiet(): void;
  stop(): Promise<void>;
}

export async function startPulse(dir: string): Promise<PulseServer> {
  const home = join(dir, "pulse-home");
  const runtime = join(home, "runtime");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const socket = join(runtime, "native");
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, PULSE_RUNTIME_PATH: runtime };
  const source = (name: string, description: string) =>
    `module-remap-source master=speech.monitor source_name=${name} source_properties='device.description="${description}"'`;
  const server = spawn(
    "pulseaudio",
    [
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "-L",
      `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      "-L",
      "module-null-sink sink_name=speech rate=16000 channels=1",
      "-L",
      source("mic1", microphones[0]),
      "-L",
      source("mic2", microphones[1]),
    ],
    { env, stdio: "ignore" },
  );
  const clientEnv = { ...process.env, PULSE_SERVER: `unix:${socket}` };
  // Ready once both microphones are listed.
  for (let i = 0; ; i++) {
    const listed = existsSync(socket)
      ? await run("pactl", ["list", "short", "sources"], { env: clientEnv }).then((r) => r.stdout, () => "")
      : "";
    if (/\bmic1\b/.test(listed) && /\bmic2\b/.test(listed)) break;
    if (i === 100) throw new Error("the PulseAudio server did not come up");
    await sleep(50);
  }
  await run("pactl", ["set-default-source", "mic1"], { env: clientEnv });

  let player: ChildProcess | undefined;
  let playing = false;
  const playOnce = (wav: string) => {
    player = spawn("paplay", ["-d", "speech", wav], { env: clientEnv, stdio: "ignore" });
    player.once("exit", () => {
      if (playing) playOnce(wav);
    });
  };
  const quiet = () => {
    playing = false;
    player?.kill();
  };
  return {
    env: { PULSE_SERVER: clientEnv.PULSE_SERVER },
    loop(wav) {
      quiet();
      playing = true;
      playOnce(wav);
    },
    quiet,
    async stop() {
      quiet();
      server.kill();
      await new Promise((r) => (server.exitCode === null ? server.once("exit", r) : r(null)));
    },
  };
}

/**
 * The host's microphone for a test: a private PulseAudio server whose default source keeps
 * speaking `sentence` (flite's voice), in place of WebKit's mock devices.
 */
export async function speakingMicrophone(h: HostEnv, sentence: string): Promise<PulseServer> {
  const pulse = await startPulse(h.dir);
  delete h.env.NIMBO_MOCK_CAPTURE;
  Object.assign(h.env, pulse.env);
  const wav = join(h.dir, "speech.wav");
  await run("flite", ["-voice", "rms", "-t", sentence, "-o", wav]);
  pulse.loop(wav);
  return pulse;
}

/**
 * What the recogniser makes of a recording of the looped sentence: some of its words, which ones
 * depending on where in the loop the recording starts and, on a busy machine, on the capture.
 */
export const heardTheSentence = /headache|patient|pressure/;

/** The capture streams that clients (the host) hold; the microphones' own remapping has none. */
export async function captureStreams(pulse: PulseServer): Promise<number> {
  const listed = await run("pactl", ["list", "short", "source-outputs"], { env: { ...process.env, ...pulse.env } });
  return listed.stdout.split("\n").filter((line) => {
    const client = line.split("\t")[2];
    return client !== undefined && client !== "-";
  }).length;
}

/** Page scripts about the chat's cards. */
export const listeningButton = `document.querySelector("[role=button][data-state]")`;
