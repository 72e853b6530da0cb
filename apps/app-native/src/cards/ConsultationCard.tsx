import { CheckCircledIcon } from "@radix-ui/react-icons";
import { Box, Button, Flex, Text } from "@radix-ui/themes";
import { motion } from "motion/react";
import { useEffect } from "react";
import { useLocation } from "react-router-dom";
import { useSnapshot } from "valtio";
import { RecorderStatus } from "../audio";
import { ConsultationStatus, type Consultation } from "../documents";
import { cx } from "../kit";
import { AudioPlayer, finishFailureOf, ListeningButton } from "../playback";
import { FeatureFlag, useFeatureFlags } from "../session";
import { ConsultationDocumentActions } from "./ConsultationDocumentActions";
import { ConsultationProvider } from "./ConsultationContext";
import { ConsultationStepsHint } from "./ConsultationStepsHint";
import { isCardFocused } from "./useOpenDocument";
import { PatientContextForm } from "./PatientContextForm";
import { useSendEventOnce } from "./useSendEventOnce";
import styles from "./Card.module.css";

/** A consultation's whole control surface in the chat. */
export function ConsultationCard({ consultation }: { consultation: Consultation }) {
  const sendEventOnce = useSendEventOnce();
  const { id, status, canFinish, recorder } = useSnapshot(consultation);
  const flags = useFeatureFlags();
  const { pathname } = useLocation();

  useEffect(() => sendEventOnce("consultation-started"), [sendEventOnce]);

  if (status === ConsultationStatus.CANCELLED) {
    return (
      <Box className={cx(styles.card, styles.cancelled)} data-status="cancelled">
        <Text size="1" color="gray">
          This consultation was cancelled.
        </Text>
      </Box>
    );
  }

  const recording =
    status === ConsultationStatus.RECORDING && recorder.status < RecorderStatus.FINISHING;
  // A recording that could not be stored stays on the card, with the retry of its finish.
  const unsaved = status === ConsultationStatus.RECORDING && finishFailureOf(recorder) !== null;
  const showPlayer =
    flags[FeatureFlag.CONFIGURE_DISABLE_AUDIO_STORAGE] !== true && Boolean(recorder.audioFileId);

  // A failure stays on the recorder, and the listening button shows it with its retry, which
  // finishes the same way.
  const finish = () =>
    consultation.recorder.finish().then(
      () => sendEventOnce("consultation-finished"),
      () => undefined,
    );

  return (
    <ConsultationProvider consultation={consultation}>
      <Flex
        direction="column"
        gap="2"
        className={cx(styles.card, isCardFocused(pathname, "consultations", id) && styles.focused)}
        data-focused={isCardFocused(pathname, "consultations", id) || undefined}
      >
        <PatientContextForm sendEventOnce={sendEventOnce} />
        {unsaved && <ListeningButton recorder={consultation.recorder} finish={finish} />}
        {recording && (
          <>
            <ConsultationStepsHint />
            <motion.div
              initial={{ opacity: 0 }}
              animate={{ opacity: 1 }}
              transition={{ delay: 0.4 }}
            >
              <ListeningButton recorder={consultation.recorder} />
            </motion.div>
          </>
        )}
        {showPlayer && (
          <AudioPlayer
            src={recorder.audioFileId ?? undefined}
            peaks={recorder.audioPeaks}
            duration={recorder.durationSeconds}
          />
        )}
        {canFinish && (
          <Flex justify="center">
            <Button variant="solid" color="blue" radius="full" onClick={() => void finish()}>
              <CheckCircledIcon />
              Finish &amp; Create Documents
            </Button>
          </Flex>
        )}
        <ConsultationDocumentActions />
      </Flex>
    </ConsultationProvider>
  );
}
