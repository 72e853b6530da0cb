import { useEffect, useState } from "react";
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

/** The page of the splash window: the animated logo and, once the host names it, the version. */
export function SplashScreen() {
  const [version, setVersion] = useState("");

  useEffect(() => {
    let mounted = true;
    // An unbound or silent host leaves the line out; the drawing plays all the same.
    Promise.resolve()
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
  }, []);

  return (
    <div className={styles.page}>
      <div className={styles.logo}>
        <AnimatedLogo />
      </div>
      <div className={styles.versionRow}>{version && <VersionLine version={version} />}</div>
    </div>
  );
}
