import { ArrowRightIcon } from "@radix-ui/react-icons";
import { Box, Flex, Heading, Link, Switch, Text } from "@radix-ui/themes";
import type { ReactNode } from "react";
import {
  TemplateSelect,
  codingSystemsQueryKey,
  fetchCodingSystems,
  fetchLetterTemplates,
  fetchSummaryTemplates,
  letterTemplatesQueryKey,
  summaryTemplatesQueryKey,
} from "../../documentScreen";
import { monitoring } from "../../monitoring";
import {
  FeatureFlag,
  isFeatureEnabled,
  setDefaultCodeSystem,
  setDefaultLetterTemplate,
  setDefaultSummaryTemplate,
  setUseNativeAudioEncoder,
  useFeatureFlags,
  useUserSettings,
} from "../../session";
import { DialogFrame, DoneButton } from "../DialogFrame";
import type { DialogProps } from "../DialogProps";
import { dialogParam, tabParam, useQueryUpdate } from "../../kit";
import { useDialogTab } from "../dialogQuery";

export const SettingsTab = {
  DEFAULTS: "defaults",
  AUDIO: "audio",
} as const;
export type SettingsTab = (typeof SettingsTab)[keyof typeof SettingsTab];

const settingsTabs = [
  { value: SettingsTab.DEFAULTS, label: "Defaults" },
  { value: SettingsTab.AUDIO, label: "Audio" },
] as const;
const settingsTabValues = settingsTabs.map((tab) => tab.value);

function Section({
  heading,
  explanation,
  children,
}: {
  heading: string;
  explanation: ReactNode;
  children: ReactNode;
}) {
  return (
    <Flex direction="column" gap="2">
      <Box>
        <Heading size="3">{heading}</Heading>
        <Text as="p" size="2" color="gray">
          {explanation}
        </Text>
      </Box>
      {children}
    </Flex>
  );
}

export function DefaultsTab() {
  const settings = useUserSettings();
  const flags = useFeatureFlags();
  const changeQuery = useQueryUpdate();

  const createYourOwn = () => {
    monitoring.sendEvent("clicked-templates");
    // Names the templates dialog, which closes this one and opens that on its Create tab.
    changeQuery((params) => {
      params.set(dialogParam, "templates");
      params.set(tabParam, "create");
    });
  };

  return (
    <Flex direction="column" gap="5" p="4">
      <Section
        heading="Summary Template"
        explanation={
          <>
            The template to use when generating a consultation summary.
            {isFeatureEnabled(FeatureFlag.FEATURE_CUSTOM_TEMPLATES, flags) && (
              <>
                {" "}
                <Link
                  size="1"
                  href="?dialog=templates&tab=create"
                  onClick={(event) => {
                    event.preventDefault();
                    createYourOwn();
                  }}
                >
                  Create your own
                  <ArrowRightIcon style={{ verticalAlign: "middle" }} />
                </Link>
              </>
            )}
          </>
        }
      >
        <TemplateSelect
          size="2"
          queryKey={summaryTemplatesQueryKey}
          queryFn={fetchSummaryTemplates}
          value={settings.summaryTemplateId}
          onChange={setDefaultSummaryTemplate}
        />
      </Section>
      <Section
        heading="Letter Template"
        explanation="The template to use when generating a consultation letter."
      >
        <TemplateSelect
          size="2"
          queryKey={letterTemplatesQueryKey}
          queryFn={fetchLetterTemplates}
          value={settings.letterTemplateId}
          onChange={setDefaultLetterTemplate}
        />
      </Section>
      {isFeatureEnabled(FeatureFlag.FEATURE_MEDICAL_CODING, flags) && (
        <Section
          heading="Coding System"
          explanation="Coding system to use when generating consultation codes."
        >
          <TemplateSelect
            size="2"
            placeholder="Select a system"
            queryKey={codingSystemsQueryKey}
            queryFn={fetchCodingSystems}
            value={settings.codeSystemId}
            onChange={setDefaultCodeSystem}
          />
        </Section>
      )}
    </Flex>
  );
}

export function AudioSettingsTab() {
  const settings = useUserSettings();
  return (
    <Flex direction="column" gap="3" p="4">
      <Heading size="3">Audio Encoder</Heading>
      <Text as="p" size="2" color="gray">
        Unless instructed by technical support, we recommend leaving this setting unchanged.
      </Text>
      <Text as="label" size="2">
        <Flex gap="2" align="center">
          <Switch
            checked={settings.useNativeAudioEncoder}
            onCheckedChange={setUseNativeAudioEncoder}
          />
          Use Native Encoder
        </Flex>
      </Text>
    </Flex>
  );
}

/** The settings dialog (key "settings"): default templates, coding system and audio encoder. */
export function SettingsDialog({ open, onOpenChange }: DialogProps) {
  const [tab, setTab] = useDialogTab(settingsTabValues, SettingsTab.DEFAULTS);
  return (
    <DialogFrame
      name="settings"
      open={open}
      onOpenChange={onOpenChange}
      title="Settings"
      tabs={settingsTabs}
      tab={tab}
      onTabChange={setTab}
      actions={<DoneButton onOpenChange={onOpenChange} />}
    >
      {tab === SettingsTab.DEFAULTS && <DefaultsTab />}
      {tab === SettingsTab.AUDIO && <AudioSettingsTab />}
    </DialogFrame>
  );
}
