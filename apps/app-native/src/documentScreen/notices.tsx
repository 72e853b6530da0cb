import { Callout, Link } from "@radix-ui/themes";
import { ExclamationTriangleIcon, InfoCircledIcon } from "@radix-ui/react-icons";
import { skipToken, useQuery } from "@tanstack/react-query";
import { ArtifactType } from "../documents";
import type { ArtifactDocument } from "./documentModels";
import { useArtifactDocumentsModel } from "./DocumentsContext";
import { letterTemplatesQueryKey, summaryTemplatesQueryKey, type TemplateList } from "./templates";

const templateListKeys: Partial<Record<string, readonly string[]>> = {
  [ArtifactType.CONSULTATION_SUMMARY]: summaryTemplatesQueryKey,
  [ArtifactType.CONSULTATION_LETTER]: letterTemplatesQueryKey,
};

type TemplatedDocument = Pick<ArtifactDocument, "id" | "templateId">;

/** Whether the summary or letter was written with a custom template of the list given. */
export function isCustomTemplateDocument(
  document: TemplatedDocument,
  templates: TemplateList | undefined,
): boolean {
  if (templateListKeys[document.id] === undefined || !templates) return false;
  return templates.templates.some(
    (template) => template.id === document.templateId && template.isCustom,
  );
}

/** `isCustomTemplateDocument` against the list in the page's query cache; makes no request. */
export function useIsCustomTemplateDocument(document: TemplatedDocument): boolean {
  const queryKey = templateListKeys[document.id] ?? ["documents/no-template-list"];
  const { data } = useQuery<TemplateList>({ queryKey, queryFn: skipToken });
  return isCustomTemplateDocument(document, data);
}

export function CustomTemplateNotice({ document }: { document: ArtifactDocument }) {
  if (!useIsCustomTemplateDocument(document)) return null;
  return (
    <Callout.Root color="orange" variant="soft" size="1">
      <Callout.Icon>
        <InfoCircledIcon />
      </Callout.Icon>
      <Callout.Text>
        This is a custom template. If the results are not as expected, please use a default
        template.
      </Callout.Text>
    </Callout.Root>
  );
}

export function OutdatedDocumentNotice({ document }: { document: ArtifactDocument }) {
  const model = useArtifactDocumentsModel("consultation");
  if (!document.isOutdated || !document.content || !("consultation" in model)) return null;
  const { consultation } = model;
  return (
    <Callout.Root color="orange" variant="soft" size="1">
      <Callout.Icon>
        <ExclamationTriangleIcon />
      </Callout.Icon>
      <Callout.Text>
        The consultation summary has been modified.{" "}
        <Link
          href="#"
          underline="always"
          onClick={(event) => {
            event.preventDefault();
            void consultation.generateArtifact(document.id);
          }}
        >
          Click here to refresh.
        </Link>
      </Callout.Text>
    </Callout.Root>
  );
}
