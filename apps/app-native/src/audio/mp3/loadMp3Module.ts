// The MP3 module is an asset of our own (assets/mp3-[hash].wasm), never fetched from elsewhere.
import mp3WasmUrl from "wasm-media-encoders/wasm/mp3?url";
import { Mp3Encoder, type Mp3EncoderSettings } from "./Mp3Encoder";

export { mp3WasmUrl };

let compiled: Promise<WebAssembly.Module> | undefined;

/** The compiled MP3 module, compiled once per page; a failed load is tried again next time. */
export function loadMp3Module(): Promise<WebAssembly.Module> {
  compiled ??= (async () => {
    const response = await fetch(mp3WasmUrl);
    if (!response.ok) throw new Error(`Failed to load the MP3 module: HTTP ${response.status}`);
    return WebAssembly.compile(await response.arrayBuffer());
  })().catch((error: unknown) => {
    compiled = undefined;
    throw error;
  });
  return compiled;
}

/** A new encoder in a module instance of its own. */
export async function createMp3Encoder(settings: Mp3EncoderSettings): Promise<Mp3Encoder> {
  return Mp3Encoder.create(await loadMp3Module(), settings);
}
