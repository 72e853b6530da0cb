/** The audio file extensions the file-drop bridge passes on, with the MIME type given to each. */
export const audioMimeTypes: Readonly<Record<string, string>> = {
  aac: "audio/aac",
  flac: "audio/flac",
  m4a: "audio/mp4",
  mp2: "audio/mpeg",
  mp3: "audio/mpeg",
  mp4: "audio/mp4",
  ogg: "audio/ogg",
  opus: "audio/opus",
  pcm: "audio/l16",
  rec: "audio/*",
  wav: "audio/wav",
  webm: "audio/webm",
};

/** The MIME type of an audio file path by its extension (any letter case), or undefined. */
export function audioMimeTypeOf(path: string): string | undefined {
  const lower = path.toLowerCase();
  const dot = lower.lastIndexOf(".");
  if (dot < 0) return undefined;
  const extension = lower.slice(dot + 1);
  return Object.hasOwn(audioMimeTypes, extension) ? audioMimeTypes[extension] : undefined;
}
