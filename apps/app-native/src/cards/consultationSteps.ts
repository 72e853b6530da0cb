/** The recording hints, shown one after the other while a consultation records. */
export const consultationSteps = [
  {
    title: "Step 1",
    description:
      "Record note pre consultation to add context, e.g. an overview or the previous consult.",
  },
  {
    title: "Step 2",
    description:
      "Carry out the consult with the patient, if doing a physical examination, ensure to narrate the exam.",
  },
  {
    title: "Step 3",
    description:
      "Record any additional context that wasn't mentioned in the consultation once the patient has left.",
  },
] as const;
