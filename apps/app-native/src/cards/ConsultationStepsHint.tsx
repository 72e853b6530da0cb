import { Callout, Heading } from "@radix-ui/themes";
import { consultationSteps } from "./consultationSteps";
import { CyclingContent } from "./CyclingContent";

export const stepsIntervalMs = 8000;

/** The three recording hints, one at a time. */
export function ConsultationStepsHint() {
  return (
    <CyclingContent block intervalMs={stepsIntervalMs}>
      {consultationSteps.map((step) => (
        <Callout.Root key={step.title} color="orange" variant="soft" size="1">
          <Heading as="h4" size="1">
            {step.title}
          </Heading>
          <Callout.Text size="1">{step.description}</Callout.Text>
        </Callout.Root>
      ))}
    </CyclingContent>
  );
}
