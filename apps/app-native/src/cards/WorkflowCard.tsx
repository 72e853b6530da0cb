import { Flex, Text } from "@radix-ui/themes";
import { useSnapshot } from "valtio";
import type { Workflow } from "../assistant";
import { cx, Spinner } from "../kit";
import styles from "./Card.module.css";

/** The EHR a workflow files into: the part of its id after the last "-", upper-cased. */
export function ehrLabelOf(workflowId: string): string {
  const name = workflowId.slice(workflowId.lastIndexOf("-") + 1);
  return name === "" ? "EHR" : name.toUpperCase();
}

/** The state of one request to file a consultation's summary into an EHR. */
export function WorkflowCard({ workflow }: { workflow: Workflow }) {
  const { id, status } = useSnapshot(workflow);
  const ehr = ehrLabelOf(id);

  switch (status) {
    case "ready":
      return null;
    case "running":
      return (
        <Flex className={styles.card} data-status={status} align="center" gap="2">
          <Spinner size="1" />
          <Text size="2">Filing summary note on {ehr}</Text>
        </Flex>
      );
    case "finished":
      return (
        <Flex className={cx(styles.card, styles.green)} data-status={status}>
          <Text size="2">Summary note filed successfully on {ehr}</Text>
        </Flex>
      );
    case "failed":
      return (
        <Flex className={cx(styles.card, styles.red)} data-status={status}>
          <Text size="2">We weren&apos;t able to file the summary note on {ehr}</Text>
        </Flex>
      );
  }
}
