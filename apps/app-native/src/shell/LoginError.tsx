import { Callout, Link } from "@radix-ui/themes";
import type { ReactNode } from "react";
import { faqUrl, supportAddress, supportMailLink } from "./supportLinks";
import styles from "./LoginError.module.css";

/** The HTTP status an error carries, if any. */
function statusCodeOf(error: unknown): number | undefined {
  if (error === null || typeof error !== "object" || !("statusCode" in error)) return undefined;
  return typeof error.statusCode === "number" ? error.statusCode : undefined;
}

/** Opens in the system browser (or mail program), not in the window. */
function OutLink({ href, children }: { href: string; children: ReactNode }) {
  return (
    <Link href={href} target="_blank" rel="noreferrer">
      {children}
    </Link>
  );
}

const mailLink = <OutLink href={supportMailLink}>{supportAddress}</OutLink>;

/** Explains a sign-in or profile failure by its status. */
export function LoginError({ error }: { error: unknown }) {
  const status = statusCodeOf(error);
  const color = status === 401 || status === 403 ? "orange" : "red";

  let text: ReactNode;
  switch (status) {
    case 401:
      text = (
        <Callout.Text>
          Your session has expired, please login again to continue using MARVEK
        </Callout.Text>
      );
      break;
    case 408:
      text = (
        <>
          <Callout.Text>
            We were unable to connect to our servers, this could be due to your firewall or network
            settings.
          </Callout.Text>
          <Callout.Text color="gray">
            You can find out more about this issue in our{" "}
            <OutLink href={faqUrl}>FAQ&apos;s</OutLink>
            .
            <br />
            <br />
            Please email {mailLink} if this issue persists.
          </Callout.Text>
        </>
      );
      break;
    case 403:
      text = (
        <Callout.Text>
          Your account is still being setup.
          <br />
          Please email {mailLink}
        </Callout.Text>
      );
      break;
    default:
      text = (
        <Callout.Text>
          There is a problem with your account.
          <br />
          Please try again, or email {mailLink} if this issue persists.
        </Callout.Text>
      );
  }

  return (
    <Callout.Root color={color} className={styles.callout} data-status={status ?? "none"}>
      {text}
    </Callout.Root>
  );
}
