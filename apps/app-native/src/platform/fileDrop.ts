// Files dropped on the window are taken by the host before the web view sees them and arrive as
// native events with absolute paths. They are handed on as ordinary DOM drag events to the element
// under the mouse, each audio file as an empty File named "file://" + its path.

import { audioMimeTypeOf } from "./audioMimeTypes";
import { listen, type Unlisten } from "./transport";

interface DragPayload {
  paths: string[];
  position: { x: number; y: number };
}

export function startFileDropBridge(document: Document = window.document): Unlisten {
  let target: EventTarget = document.body;
  const trackMouse = (event: MouseEvent) => {
    target = event.target ?? document.body;
  };
  document.body.addEventListener("mousemove", trackMouse);

  const fire = (type: "dragover" | "drop" | "dragleave", dataTransfer?: DataTransfer) =>
    target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer }));

  const unlisten = [
    listen<DragPayload>("nimbo://drag-over", () => fire("dragover")),
    listen<null>("nimbo://drag-leave", () => fire("dragleave")),
    listen<DragPayload>("nimbo://drag-drop", ({ paths }) => fire("drop", droppedAudioFiles(paths))),
  ];

  return () => {
    document.body.removeEventListener("mousemove", trackMouse);
    unlisten.forEach((stop) => stop());
  };
}

/** The audio files among the paths, in order; other paths are left out. */
export function droppedAudioFiles(paths: readonly string[]): DataTransfer {
  const dataTransfer = new DataTransfer();
  for (const path of paths) {
    const type = audioMimeTypeOf(path);
    if (type) dataTransfer.items.add(new File([], `file://${path}`, { type }));
  }
  return dataTransfer;
}
