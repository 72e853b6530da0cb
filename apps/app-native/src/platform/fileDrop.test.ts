import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { startFileDropBridge } from "./fileDrop";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";

describe("file-drop bridge", () => {
  let host: FakeHost;
  let stop: () => void;
  let zone: HTMLElement;
  let received: DragEvent[];

  beforeEach(() => {
    host = installFakeHost();
    document.body.innerHTML = '<main><div id="zone"><span id="inner">drop here</span></div></main>';
    zone = document.getElementById("zone")!;
    received = [];
    for (const type of ["dragover", "drop", "dragleave"]) {
      zone.addEventListener(type, (event) => received.push(event as DragEvent));
    }
    stop = startFileDropBridge();
    // The mouse is over the inner element; its events bubble to the zone.
    document.getElementById("inner")!.dispatchEvent(new MouseEvent("mousemove", { bubbles: true }));
  });

  afterEach(() => {
    stop();
  });

  const drop = (paths: string[]) => {
    host.emit("nimbo://drag-drop", { paths, position: { x: 10, y: 20 } });
    const event = received.at(-1)!;
    expect(event.type).toBe("drop");
    return [...event.dataTransfer!.files].map((file) => ({ name: file.name, type: file.type }));
  };

  it.each([
    {
      case: "an upper-case MP3 beside a text file",
      paths: ["/home/Dr Lee/Visits/Consult.MP3", "/home/Dr Lee/notes.txt"],
      files: [{ name: "file:///home/Dr Lee/Visits/Consult.MP3", type: "audio/mpeg" }],
    },
    {
      case: "several audio files in the given order",
      paths: ["/tmp/b.wav", "/tmp/a.m4a", "/tmp/c.opus", "/tmp/d.rec"],
      files: [
        { name: "file:///tmp/b.wav", type: "audio/wav" },
        { name: "file:///tmp/a.m4a", type: "audio/mp4" },
        { name: "file:///tmp/c.opus", type: "audio/opus" },
        { name: "file:///tmp/d.rec", type: "audio/*" },
      ],
    },
    { case: "a path without any dot", paths: ["/home/a/mp3"], files: [] },
    { case: "a dot only in a folder name", paths: ["/home/a.mp3/recording"], files: [] },
    { case: "only non-audio files", paths: ["/home/a/report.pdf"], files: [] },
    { case: "no paths", paths: [], files: [] },
  ])("drop of $case", ({ paths, files }) => {
    expect(drop(paths)).toEqual(files);
    const event = received.at(-1)!;
    expect(event.bubbles && event.cancelable).toBe(true);
    expect(event.target).toBe(document.getElementById("inner"));
  });

  it("gives empty files", () => {
    host.emit("nimbo://drag-drop", { paths: ["/tmp/a.mp3"], position: { x: 0, y: 0 } });
    expect(received.at(-1)!.dataTransfer!.files[0].size).toBe(0);
  });

  it("fires dragover once per native hover and dragleave on cancel", () => {
    host.emit("nimbo://drag-over", { paths: ["/tmp/a.mp3"], position: { x: 1, y: 1 } });
    host.emit("nimbo://drag-over", { paths: ["/tmp/a.mp3"], position: { x: 2, y: 1 } });
    host.emit("nimbo://drag-leave", null);
    expect(received.map((event) => [event.type, event.bubbles, event.cancelable])).toEqual([
      ["dragover", true, true],
      ["dragover", true, true],
      ["dragleave", true, true],
    ]);
  });

  it("targets the body until the mouse has moved", () => {
    stop();
    stop = startFileDropBridge();
    const atBody: string[] = [];
    document.body.addEventListener("drop", (event) =>
      atBody.push((event.target as Element).tagName),
    );
    host.emit("nimbo://drag-drop", { paths: [], position: { x: 0, y: 0 } });
    expect(atBody).toEqual(["BODY"]);
  });

  it("stops listening when stopped", () => {
    stop();
    expect(host.listenerCount("nimbo://drag-drop")).toBe(0);
    stop = () => undefined;
  });
});

describe("File in this test environment", () => {
  it("keeps the slashes of a path in its name, as the web view does", () => {
    expect(new File([], "file:///home/a b/c.mp3").name).toBe("file:///home/a b/c.mp3");
  });
});
