import {
  CodeIcon,
  ExitIcon,
  FileTextIcon,
  GearIcon,
  HomeIcon,
  IdCardIcon,
  MoonIcon,
  PersonIcon,
  SunIcon,
  Half2Icon,
} from "@radix-ui/react-icons";
import { Avatar, Button, DropdownMenu, Text } from "@radix-ui/themes";
import { useTheme } from "next-themes";
import { monitoring, type AnalyticsActionName } from "../monitoring";
import { platform } from "../platform";
import { FeatureFlag, useFeatureFlags, useUser } from "../session";
import { dialogParam, useQueryUpdate } from "./navigation";
import { signOutAfterConfirmation } from "./quit";
import type { ThemeName } from "./themeSettings";
import styles from "./UserMenu.module.css";

/** The avatar's stand-in: the initials of the names that are given, else "Me". */
export function initialsOf(firstName?: string | null, lastName?: string | null): string {
  const initials = [firstName, lastName].map((name) => name?.charAt(0) ?? "").join("");
  return initials || "Me";
}

/** The signed-in user's menu: dialogs, theme, sign-out. Nothing while no user is known. */
export function UserMenu() {
  const { user, displayName, isInternalUser } = useUser();
  const featureFlags = useFeatureFlags();
  const { theme, setTheme } = useTheme();
  const updateQuery = useQueryUpdate();

  if (!user) return null;

  const openDialog = (key: string, event?: AnalyticsActionName) => {
    if (event) monitoring.sendEvent(event);
    updateQuery((params) => params.set(dialogParam, key));
  };
  const chooseTheme = (choice: ThemeName, event: AnalyticsActionName) => {
    monitoring.sendEvent(event);
    setTheme(choice);
  };
  const profile = user.profile as Partial<typeof user.profile> | undefined;
  const organization = user.organization;

  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger>
        <Button size="1" variant="soft" radius="full" className={styles.trigger}>
          <Avatar
            size="1"
            radius="full"
            src={profile?.imageUrl ?? undefined}
            fallback={initialsOf(profile?.firstName, profile?.lastName)}
          />
          <Text truncate className={styles.name}>
            {displayName}
          </Text>
          <DropdownMenu.TriggerIcon />
        </Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Content className={styles.content}>
        <DropdownMenu.Item onSelect={() => openDialog("account", "clicked-account")}>
          <PersonIcon />
          Account
        </DropdownMenu.Item>
        <DropdownMenu.Item onSelect={() => openDialog("profile", "clicked-profile")}>
          <IdCardIcon />
          Profile
        </DropdownMenu.Item>
        <DropdownMenu.Item onSelect={() => openDialog("settings", "clicked-settings")}>
          <GearIcon />
          Settings
        </DropdownMenu.Item>
        {featureFlags[FeatureFlag.FEATURE_CUSTOM_TEMPLATES] === true && (
          <DropdownMenu.Item onSelect={() => openDialog("templates", "clicked-templates")}>
            <FileTextIcon />
            Templates
          </DropdownMenu.Item>
        )}
        <DropdownMenu.Sub>
          <DropdownMenu.SubTrigger>
            <Half2Icon />
            Theme
          </DropdownMenu.SubTrigger>
          <DropdownMenu.SubContent>
            <DropdownMenu.Item
              disabled={theme === "light"}
              onSelect={() => chooseTheme("light", "clicked-light-theme")}
            >
              <SunIcon />
              Light
            </DropdownMenu.Item>
            <DropdownMenu.Item
              disabled={theme === "dark"}
              onSelect={() => chooseTheme("dark", "clicked-dark-theme")}
            >
              <MoonIcon />
              Dark
            </DropdownMenu.Item>
          </DropdownMenu.SubContent>
        </DropdownMenu.Sub>
        {isInternalUser && (
          <>
            <DropdownMenu.Separator />
            <DropdownMenu.Item onSelect={() => openDialog("developer")}>
              <CodeIcon />
              Developer
            </DropdownMenu.Item>
          </>
        )}
        <DropdownMenu.Separator />
        {organization && (
          <DropdownMenu.Item disabled>
            <HomeIcon />
            {organization.displayName ?? organization.name}
          </DropdownMenu.Item>
        )}
        <DropdownMenu.Item
          onSelect={() =>
            void signOutAfterConfirmation().catch((failure: unknown) =>
              platform.logger.error(failure),
            )
          }
        >
          <ExitIcon />
          Sign out
        </DropdownMenu.Item>
      </DropdownMenu.Content>
    </DropdownMenu.Root>
  );
}
