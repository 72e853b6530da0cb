import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ArtifactType } from "../documents";
import { resetEngine } from "../documents/testing/engineFixtures";
import { cleanup, render } from "../kit/testing/render";
import { click, getByText, openMenu, waitFor } from "../kit/testing/interactions";
import { deferredAnswer } from "../session/testing/fakes";
import { userSettings } from "../session";
import { TemplateSelect } from "./TemplateSelect";
import {
  codingSystemsQueryKey,
  fetchCodingSystems,
  fetchSummaryTemplates,
  summaryTemplatesQueryKey,
} from "./templates";
import {
  bindScreen,
  completedConsultation,
  createTestQueryClient,
  Providers,
  renderDocuments,
  settleScreen,
  summaryTemplates,
  type Screen,
} from "./testing/screenFixtures";

let screen: Screen;
beforeEach(() => {
  screen = bindScreen();
});
afterEach(async () => {
  await cleanup();
  await resetEngine();
});

const pageText = () => document.body.textContent;
const trigger = () => document.querySelector<HTMLButtonElement>(".rt-SelectTrigger");

describe("TemplateSelect", () => {
  it("shows loading, then a failure with Retry, then the list with its custom badge", async () => {
    const first = deferredAnswer();
    screen.cloud.on("GET", "/v1/consultations/summary/templates", first.route);
    const onChange = vi.fn();
    await render(
      <Providers client={createTestQueryClient()}>
        <TemplateSelect
          queryKey={summaryTemplatesQueryKey}
          queryFn={fetchSummaryTemplates}
          value="gone"
          onChange={onChange}
        />
      </Providers>,
    );
    expect(trigger()!.disabled).toBe(true);
    expect(trigger()!.textContent).toContain("Fetching templates…");

    await act(async () => {
      first.release({ status: 500, body: { message: "down" } });
      await Promise.resolve();
    });
    await waitFor(() => getByText("Retry"));
    expect(pageText()).toContain("Sorry, there was a problem fetching the templates.");
    expect(trigger()).toBeNull();

    screen.cloud.on("GET", "/v1/consultations/summary/templates", { body: summaryTemplates });
    await click(getByText("Retry"));
    await waitFor(() => trigger()!);
    // A value the list does not hold shows the placeholder.
    expect(trigger()!.textContent).toBe("Select a style");
    expect(screen.cloud.requestsTo("GET", "/v1/consultations/summary/templates")).toHaveLength(2);

    await openMenu(trigger()!);
    const options = [...document.querySelectorAll("[role=option]")].map((option) => ({
      text: option.textContent,
      custom: option.querySelector(".rt-Badge")?.getAttribute("data-accent-color") ?? null,
    }));
    expect(options).toEqual([
      { text: "SOAP note", custom: null },
      { text: "My clinicCustom", custom: "teal" },
    ]);
  });

  it("serves the coding systems without a request", async () => {
    await render(
      <Providers client={createTestQueryClient()}>
        <TemplateSelect
          queryKey={codingSystemsQueryKey}
          queryFn={fetchCodingSystems}
          placeholder="Select a system"
          value="snomed-qof"
        />
      </Providers>,
    );
    await settleScreen();
    expect(trigger()!.textContent).toBe("SNOMED");
    expect(screen.cloud.requests).toHaveLength(0);
  });
});

describe("the template controls and notices", () => {
  it("regenerate with the chosen template and tell a custom template", async () => {
    userSettings.summaryTemplateId = "mine";
    const consultation = await completedConsultation(screen);
    const generate = vi.spyOn(consultation, "generateArtifact");
    await renderDocuments(`/consultations/${consultation.id}/documents/consultation:summary`);
    await waitFor(() => expect(trigger()!.textContent).toContain("My clinic"));
    expect(pageText()).toContain(
      "This is a custom template. If the results are not as expected, please use a default template.",
    );

    await openMenu(trigger()!);
    const soap = [...document.querySelectorAll<HTMLElement>("[role=option]")].find(
      (option) => option.textContent === "SOAP note",
    )!;
    await act(async () => {
      soap.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerType: "mouse" }));
      soap.click();
      await Promise.resolve();
    });
    expect(generate).toHaveBeenCalledWith(ArtifactType.CONSULTATION_SUMMARY, "soap");
  });

  it("offer Generate for an empty letter and Refresh once it is outdated", async () => {
    const consultation = await completedConsultation(screen);
    const generate = vi.spyOn(consultation, "generateArtifact");
    await renderDocuments(`/consultations/${consultation.id}/documents/consultation:letter`);
    await click(getByText("Generate"));
    expect(generate).toHaveBeenLastCalledWith(ArtifactType.CONSULTATION_LETTER);
    await waitFor(() => expect(pageText()).toContain("Letter"));
    await waitFor(() => expect(consultation.letter.result).toBeDefined());
    await settleScreen();
    expect(document.querySelector("[data-document]")).not.toBeNull();

    // A new summary result makes the letter outdated.
    await act(async () => {
      consultation.summary.result = "<p>Changed summary</p>";
      await Promise.resolve();
    });
    await settleScreen();
    expect(pageText()).toContain("The consultation summary has been modified.");
    expect(getByText("Refresh").dataset.accentColor).toBe("amber");
    await click(getByText("Click here to refresh.", "a"));
    expect(generate).toHaveBeenLastCalledWith(ArtifactType.CONSULTATION_LETTER);
  });
});
