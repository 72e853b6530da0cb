import { ExclamationTriangleIcon, PlusIcon } from "@radix-ui/react-icons";
import {
  AlertDialog,
  Box,
  Button,
  Callout,
  Flex,
  Link,
  Select,
  Text,
  TextArea,
  TextField,
} from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { subscribeKey } from "valtio/utils";
import { ProgressButton, Spinner } from "../../kit";
import { HttpError } from "../../platform";
import { trackProgress } from "../../documents";
import { DialogFrame } from "../DialogFrame";
import type { DialogProps } from "../DialogProps";
import { useDialogTab, useTabFromQuery } from "../dialogQuery";
import { TemplateList } from "./TemplateList";
import { TemplatesTab, createTemplate, templatesStore, useTemplates } from "./templatesStore";
import styles from "./TemplatesDialog.module.css";

/** How long an extraction usually takes; the button's fill follows it. */
export const createTemplateEstimateMs = 30_000;

/** The product site's advice on examples. */
export const goodExampleUrl = `${import.meta.env.VITE_SITE_URL}/faqs?context=templates-create`;

const templatesTabs = [
  { value: TemplatesTab.LIST, label: "My Templates" },
  { value: TemplatesTab.CREATE, label: "Create" },
] as const;
const templatesTabValues = templatesTabs.map((tab) => tab.value);

export function TemplateExtractionErrorDialog() {
  const [error, setError] = useState<HttpError>();
  // Opens anew each time the creation fails with an answer; a failure without one shows on the
  // button alone.
  useEffect(
    () =>
      subscribeKey(templatesStore, "createTemplateError", (next) => {
        if (next instanceof HttpError) setError(next);
      }),
    [],
  );
  return (
    <AlertDialog.Root
      open={error !== undefined}
      onOpenChange={(open) => !open && setError(undefined)}
    >
      <AlertDialog.Content maxWidth="420px" aria-describedby={undefined}>
        <AlertDialog.Title>Template extraction failed</AlertDialog.Title>
        <Callout.Root color="red" size="1">
          <Callout.Text>
            {error?.statusCode === 400
              ? "Sorry, we weren't able to generate your template. Please ensure your example is a medical document"
              : "Something went wrong, please try again."}
          </Callout.Text>
        </Callout.Root>
        <Flex justify="end" mt="4">
          <AlertDialog.Cancel>
            <Button color="gray" variant="soft">
              Dismiss
            </Button>
          </AlertDialog.Cancel>
        </Flex>
      </AlertDialog.Content>
    </AlertDialog.Root>
  );
}

export function CreateTemplateForm() {
  const { createTemplateInput, isCreatingTemplate, updateCreateTemplateInput } = useTemplates();
  return (
    <Flex direction="column" gap="5" p="4" pt="1">
      <TemplateExtractionErrorDialog />
      <label>
        <Text as="div" size="2" weight="medium">
          Template Name
        </Text>
        <TextField.Root
          mt="1"
          placeholder="e.g. Cardiology SOAP Note Concise"
          disabled={isCreatingTemplate}
          value={createTemplateInput.name}
          onChange={(event) => updateCreateTemplateInput({ name: event.target.value })}
        />
      </label>
      <Box>
        <Text as="div" size="2" weight="medium" mb="1">
          Template Type
        </Text>
        <Select.Root disabled value={createTemplateInput.type}>
          <Select.Trigger placeholder="Select a type" aria-label="Template Type" />
          <Select.Content>
            <Select.Item value="SUMMARY">Summary</Select.Item>
          </Select.Content>
        </Select.Root>
      </Box>
      <Box position="relative">
        <Link
          size="1"
          className={styles.exampleLink}
          href={goodExampleUrl}
          target="_blank"
          rel="noreferrer"
        >
          What is a good example ?
        </Link>
        <label>
          <Text as="div" size="2" weight="medium">
            Example
          </Text>
          <TextArea
            mt="1"
            rows={6}
            resize="vertical"
            className={styles.example}
            placeholder="Enter a clinical note here"
            disabled={isCreatingTemplate}
            value={createTemplateInput.example}
            onChange={(event) => updateCreateTemplateInput({ example: event.target.value })}
          />
        </label>
      </Box>
    </Flex>
  );
}

export function CreateTemplateButton() {
  const { canCreateTemplate, isCreatingTemplate, createTemplateError } = useTemplates();
  const [progress, setProgress] = useState(0);
  const disabled = !canCreateTemplate || isCreatingTemplate;

  const create = () => {
    setProgress(0);
    void trackProgress(createTemplate(), createTemplateEstimateMs, setProgress);
  };

  return (
    <ProgressButton
      onClick={create}
      disabled={disabled}
      color={createTemplateError ? "red" : disabled ? "gray" : undefined}
      value={isCreatingTemplate ? progress * 95 : 100}
      animated={progress > 0.9}
    >
      {createTemplateError ? (
        <>
          <ExclamationTriangleIcon />
          Error. Retry?
        </>
      ) : isCreatingTemplate ? (
        <>
          <Spinner size="1" />
          Creating Template...
        </>
      ) : (
        <>
          <PlusIcon />
          Create Template
        </>
      )}
    </ProgressButton>
  );
}

/** The templates dialog (key "templates"): the user's own summary templates and their making. */
export function TemplatesDialog({ open, onOpenChange }: DialogProps) {
  const [tab, setTab] = useDialogTab(templatesTabValues, TemplatesTab.LIST);
  useTabFromQuery(open, templatesTabValues, setTab);

  // A finished creation shows its template in the list.
  useEffect(
    () =>
      subscribeKey(templatesStore, "createTemplateResult", (result) => {
        if (result) setTab(TemplatesTab.LIST);
      }),
    [setTab],
  );

  return (
    <DialogFrame
      name="templates"
      open={open}
      onOpenChange={onOpenChange}
      title="Templates"
      tabs={templatesTabs}
      tab={tab}
      onTabChange={setTab}
      actions={
        tab === TemplatesTab.LIST ? (
          <Button onClick={() => onOpenChange(false)}>Close</Button>
        ) : (
          <CreateTemplateButton />
        )
      }
    >
      {tab === TemplatesTab.LIST && (
        <Flex direction="column" gap="3" px="2" py="4">
          <TemplateList onCreate={() => setTab(TemplatesTab.CREATE)} />
        </Flex>
      )}
      {tab === TemplatesTab.CREATE && <CreateTemplateForm />}
    </DialogFrame>
  );
}
