import { Cross2Icon } from "@radix-ui/react-icons";
import { AlertDialog, Button, Flex } from "@radix-ui/themes";
import { useRef } from "react";
import { RecorderStatus } from "../audio";
import { useConsultation, useConsultationRecord } from "./ConsultationContext";

/**
 * Cancels a consultation while it is short enough to be thrown away. Opening it pauses a running
 * recording, and closing it without cancelling resumes what it paused.
 */
export function CancelConsultationDialog() {
  const consultation = useConsultationRecord();
  const { canCancel } = useConsultation();
  const pausedRecording = useRef(false);
  const cancelled = useRef(false);

  if (!canCancel) return null;

  const onOpenChange = (open: boolean) => {
    const { recorder } = consultation;
    if (open) {
      cancelled.current = false;
      pausedRecording.current =
        recorder.status === RecorderStatus.STARTING || recorder.status === RecorderStatus.STARTED;
      if (pausedRecording.current) void recorder.stop();
      return;
    }
    if (pausedRecording.current && !cancelled.current) void recorder.start();
    pausedRecording.current = false;
  };

  const cancel = () => {
    cancelled.current = true;
    consultation.cancel();
  };

  return (
    <AlertDialog.Root onOpenChange={onOpenChange}>
      <AlertDialog.Trigger>
        <Button size="1" variant="ghost" color="red">
          <Cross2Icon width="12" height="12" /> Cancel
        </Button>
      </AlertDialog.Trigger>
      <AlertDialog.Content maxWidth="380px">
        <AlertDialog.Title>Cancel Consultation?</AlertDialog.Title>
        <AlertDialog.Description size="2">This action cannot be undone.</AlertDialog.Description>
        <Flex gap="3" mt="4" justify="end">
          <AlertDialog.Cancel>
            <Button variant="soft" color="gray">
              No, Continue
            </Button>
          </AlertDialog.Cancel>
          <AlertDialog.Action>
            <Button variant="solid" color="red" onClick={cancel}>
              Yes, Cancel
            </Button>
          </AlertDialog.Action>
        </Flex>
      </AlertDialog.Content>
    </AlertDialog.Root>
  );
}
