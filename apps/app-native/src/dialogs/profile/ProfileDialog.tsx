import { ExclamationTriangleIcon, MagicWandIcon } from "@radix-ui/react-icons";
import { Button, Flex, Grid, Text, TextArea, TextField } from "@radix-ui/themes";
import { useEffect, type ReactNode } from "react";
import { Spinner } from "../../kit";
import { DialogFrame } from "../DialogFrame";
import type { DialogProps } from "../DialogProps";
import { useDialogTab, useTabFromQuery } from "../dialogQuery";
import { ProfileTab, reset, useProfileDraft } from "./profileDraft";
import { SpecialitiesPicker } from "./SpecialitiesPicker";
import styles from "./ProfileDialog.module.css";

const profileTabs = [
  { value: ProfileTab.PERSONAL, label: "Personal" },
  { value: ProfileTab.PROFESSIONAL, label: "Professional" },
  { value: ProfileTab.SIGNATURE, label: "Signature" },
] as const;
const profileTabValues = profileTabs.map((tab) => tab.value);

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label>
      <Text as="div" size="2" weight="medium" mb="1">
        {label}
      </Text>
      {children}
    </label>
  );
}

function PersonalTab() {
  const draft = useProfileDraft();
  return (
    <Grid columns={{ initial: "1", xs: "2" }} gap="5" p="4">
      <Field label="Title">
        <TextField.Root
          placeholder="e.g. Dr, Ms, Mr"
          value={draft.profile.title ?? ""}
          onChange={(event) => draft.setTitle(event.target.value)}
        />
      </Field>
      <Field label="First Name">
        <TextField.Root
          placeholder="Enter your first name(s)"
          value={draft.profile.firstName ?? ""}
          onChange={(event) => draft.setFirstName(event.target.value)}
        />
      </Field>
      <Field label="Last Name">
        <TextField.Root
          placeholder="Enter your last name"
          value={draft.profile.lastName ?? ""}
          onChange={(event) => draft.setLastName(event.target.value)}
        />
      </Field>
    </Grid>
  );
}

function ProfessionalTab() {
  const draft = useProfileDraft();
  return (
    <Flex direction="column" gap="5" p="4">
      <SpecialitiesPicker />
      <Field label="Credentials">
        <TextField.Root
          placeholder="e.g. MD, FRCP"
          value={draft.profile.credentials ?? ""}
          onChange={(event) => draft.setCredentials(event.target.value)}
        />
      </Field>
      <Field label="Site">
        <TextField.Root
          placeholder="Enter your primary site"
          value={draft.profile.site ?? ""}
          onChange={(event) => draft.setSite(event.target.value)}
        />
      </Field>
    </Flex>
  );
}

function SignatureTab() {
  const draft = useProfileDraft();
  return (
    <Flex direction="column" p="4">
      <Field label="Signature">
        <TextArea
          className={styles.signature}
          resize="vertical"
          rows={5}
          placeholder="Enter your signature"
          value={draft.profile.signature ?? ""}
          onChange={(event) => draft.setSignature(event.target.value)}
        />
      </Field>
      <Flex justify="end" mt="2">
        <Button size="1" variant="soft" onClick={draft.generateSignature}>
          <MagicWandIcon />
          Auto generate
        </Button>
      </Flex>
    </Flex>
  );
}

/** The profile dialog (key "profile"): personal and professional details and the signature. */
export function ProfileDialog({ open, onOpenChange }: DialogProps) {
  const [tab, setTab] = useDialogTab(profileTabValues, ProfileTab.PERSONAL);
  useTabFromQuery(open, profileTabValues, setTab);
  const draft = useProfileDraft();

  // Closing (and the first mount, closed) discards the edits.
  useEffect(() => {
    if (!open) reset();
  }, [open]);

  const saveAndClose = () => {
    draft.save().then(
      () => onOpenChange(false),
      // Kept in `saveError`: the dialog stays open and offers "Retry?".
      () => undefined,
    );
  };

  const actions = (
    <>
      <Button color="gray" variant="soft" onClick={() => onOpenChange(false)}>
        Cancel
      </Button>
      {draft.saveError ? (
        <Button color="red" variant="soft" onClick={saveAndClose}>
          <ExclamationTriangleIcon />
          Retry?
        </Button>
      ) : draft.isSaving ? (
        <Button disabled>
          <Spinner size="1" />
          Saving…
        </Button>
      ) : (
        <Button disabled={!draft.hasChanged} onClick={saveAndClose}>
          Save &amp; Close
        </Button>
      )}
    </>
  );

  return (
    <DialogFrame
      name="profile"
      open={open}
      onOpenChange={onOpenChange}
      title="Profile"
      tabs={profileTabs}
      tab={tab}
      onTabChange={setTab}
      actions={actions}
    >
      {tab === ProfileTab.PERSONAL && <PersonalTab />}
      {tab === ProfileTab.PROFESSIONAL && <ProfessionalTab />}
      {tab === ProfileTab.SIGNATURE && <SignatureTab />}
    </DialogFrame>
  );
}
