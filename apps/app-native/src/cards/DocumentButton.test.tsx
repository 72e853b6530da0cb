import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup } from "../kit/testing/render";
import { click } from "../kit/testing/interactions";
import { renderCard } from "./testing/cardFixtures";
import {
  DictationDocumentButton,
  DocumentButton,
  documentButtonState,
  type DocumentButtonProps,
} from "./DocumentButton";

afterEach(cleanup);

const labels = {
  documentId: "consultation:summary",
  labelReady: "Generate Summary",
  labelProcessing: "Generating Summary...",
  labelComplete: "Open Summary",
};

const button = () => document.querySelector("button")!;
const barValue = () => document.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow");

describe("DocumentButton", () => {
  it.each([
    {
      name: "an error wins over all",
      props: { error: new Error("x"), result: "r", progress: 1 },
      state: "error",
    },
    {
      name: "a result",
      props: { result: "<p>s</p>", progress: 1, disabled: true },
      state: "complete",
    },
    { name: "work under way", props: { progress: 0.2, disabled: true }, state: "processing" },
    { name: "the disabled flag", props: { disabled: true }, state: "disabled" },
    { name: "nothing yet", props: {}, state: "ready" },
  ])("is $state for $name", ({ props, state }) => {
    expect(documentButtonState(props)).toBe(state);
  });

  it.each([
    {
      props: { error: new Error("x") },
      label: "Something went wrong. Retry?",
      color: "red",
      value: "100",
      enabled: true,
      runs: "generate",
    },
    {
      props: { error: new Error("x"), labelRetry: "Again?" },
      label: "Again?",
      color: "red",
      value: "100",
      enabled: true,
      runs: "generate",
    },
    {
      props: { result: "text" },
      label: "Open Summary",
      color: "",
      value: "100",
      enabled: true,
      runs: "open",
    },
    {
      props: { progress: 0.5 },
      label: "Generating Summary...",
      color: "gray",
      value: "47.5",
      enabled: false,
      runs: null,
    },
    {
      props: { disabled: true },
      label: "Generate Summary",
      color: "gray",
      value: "0",
      enabled: false,
      runs: null,
    },
    {
      props: {},
      label: "Generate Summary",
      color: "teal",
      value: "100",
      enabled: true,
      runs: "generate",
    },
  ])("shows $label ($color, bar $value) and a click runs $runs", async (row) => {
    const generate = vi.fn();
    const onClickOpen = vi.fn();
    const props: DocumentButtonProps = { ...labels, ...row.props, generate, onClickOpen };
    await renderCard(<DocumentButton {...props} />);

    expect(button().textContent).toBe(row.label);
    // "" is the surrounding accent colour.
    expect(button().getAttribute("data-accent-color")).toBe(row.color);
    expect(barValue()).toBe(row.value);
    expect(button().disabled).toBe(!row.enabled);

    await click(button());
    expect(generate).toHaveBeenCalledTimes(row.runs === "generate" ? 1 : 0);
    expect(onClickOpen.mock.calls).toEqual(row.runs === "open" ? [["consultation:summary"]] : []);
  });
});

describe("DictationDocumentButton", () => {
  it.each([
    { props: {}, label: "Transcribing...", enabled: false },
    { props: { progress: 0.4 }, label: "Transcribing...", enabled: false },
    {
      props: { result: "text", error: new Error("x") },
      label: "Open Transcription",
      enabled: true,
    },
    { props: { error: new Error("x") }, label: "Something went wrong. Retry?", enabled: true },
  ])("has no ready state: $label", async ({ props, label, enabled }) => {
    await renderCard(
      <DictationDocumentButton
        documentId="dictation:transcript"
        labelProcessing="Transcribing..."
        labelComplete="Open Transcription"
        generate={vi.fn()}
        onClickOpen={vi.fn()}
        {...props}
      />,
    );
    expect(button().textContent).toBe(label);
    expect(button().disabled).toBe(!enabled);
  });
});
