import { ReloadIcon } from "@radix-ui/react-icons";
import { Button, Callout, Flex, Link } from "@radix-ui/themes";
import type { FallbackProps } from "react-error-boundary";
import { supportAddress, supportMailTo } from "./supportLinks";
import styles from "./ErrorFallback.module.css";

/** The page after a render failed anywhere under the error boundary. */
export function ErrorFallback({ resetErrorBoundary }: FallbackProps) {
  return (
    <Flex className={styles.page} direction="column" align="center" justify="center" gap="3">
      <Callout.Root color="red" role="alert">
        <Callout.Text>
          MARVEK encountered an unexpected problem.
          <br />
          If it persists, please contact{" "}
          <Link href={supportMailTo} target="_blank" rel="noreferrer">
            {supportAddress}
          </Link>
        </Callout.Text>
      </Callout.Root>
      <Button color="red" variant="outline" onClick={resetErrorBoundary}>
        <ReloadIcon />
        Try Again
      </Button>
    </Flex>
  );
}
