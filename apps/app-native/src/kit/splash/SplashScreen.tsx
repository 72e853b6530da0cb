import { createContext, useContext, useEffect, useState } from "react";
import { platform } from "../../platform";
import { AnimatedLogo } from "./AnimatedLogo";
import styles from "./SplashScreen.module.css";

/** "Version 1.3.1", fading in once the drawing is under way. */
export function VersionLine({ version }: { version: string }) {
  return (
    // Plain text on the kit's type and colour scales: the splash window loads no component code.
    <p className={styles.version}>Version {version}</p>
  );
}

/**
 * Settles once the page's start-up has made its calls. The splash window draws before its
 * start-up code has loaded; its version request still follows the start-up's calls, as it does
 * where the page starts up before its first render.
 */
export const PageStartedUp = createContext<Promise<unknown>>(Promise.resolve());

/** The version line's place: empty until the host names the version. */
export function SplashVersion() {
  const [version, setVersion] = useState("");
  const startedUp = useContext(PageStartedUp);

  useEffect(() => {
    let mounted = true;
    // An unbound or silent host leaves the line out; the drawing plays all the same.
    startedUp
      .then(() => platform.appInfo.getVersion())
      .then(
        (answer) => {
          if (mounted) setVersion(answer);
        },
        () => undefined,
      );
    return () => {
      mounted = false;
    };
  }, [startedUp]);

  return version ? <VersionLine version={version} /> : null;
}

/** The attribute that marks the version line's row in a page drawn before its scripts ran. */
export const versionRowAttribute = "data-splash-version";

/** The page of the splash window: the animated logo and, once the host names it, the version. */
export function SplashScreen() {
  return (
    <div className={styles.page}>
      <div className={styles.logo}>
        <AnimatedLogo />
      </div>
      <div className={styles.versionRow} {...{ [versionRowAttribute]: "" }}>
        <SplashVersion />
      </div>
    </div>
  );
}
