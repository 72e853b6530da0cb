import { invoke } from "../transport";

export interface ClipboardService {
  /** The clipboard's text, or null when it holds none. */
  readText(): Promise<string | null>;
  writeText(text: string): Promise<void>;
}

export function createClipboard(): ClipboardService {
  return {
    readText: () => invoke<string | null>("plugin:clipboard|read_text"),
    writeText: (text) => invoke<void>("plugin:clipboard|write_text", { text }),
  };
}
