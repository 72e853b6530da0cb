import { Button, Flex, Text } from "@radix-ui/themes";
import { MagicWandIcon, ReloadIcon } from "@radix-ui/react-icons";
import type { QueryKey } from "@tanstack/react-query";
import type { Consultation } from "../documents";
import type { ArtifactDocument } from "./documentModels";
import { TemplateSelect } from "./TemplateSelect";
import type { QueryFunctionArgs, TemplateOptionList } from "./templates";

export interface DocumentTemplateControlsProps {
  label: string;
  placeholder?: string;
  queryKey: QueryKey;
  queryFn: (args: QueryFunctionArgs) => Promise<TemplateOptionList>;
  document: ArtifactDocument;
  consultation: Consultation;
}

/** The template (or coding system) of a consultation's document, and its generation. */
export function DocumentTemplateControls({
  label,
  placeholder,
  queryKey,
  queryFn,
  document,
  consultation,
}: DocumentTemplateControlsProps) {
  const generate = () => void consultation.generateArtifact(document.id);
  return (
    <Flex align="center" gap="2">
      <Text size="1" weight="medium">
        {label}:
      </Text>
      <TemplateSelect
        placeholder={placeholder}
        queryKey={queryKey}
        queryFn={queryFn}
        value={document.templateId}
        onChange={(templateId) => void consultation.generateArtifact(document.id, templateId)}
      />
      {!document.content && (
        <Button size="1" color="green" disabled={document.disabled} onClick={generate}>
          <MagicWandIcon />
          Generate
        </Button>
      )}
      {document.content && document.isOutdated && (
        <Button size="1" color="amber" onClick={generate}>
          <ReloadIcon />
          Refresh
        </Button>
      )}
    </Flex>
  );
}
