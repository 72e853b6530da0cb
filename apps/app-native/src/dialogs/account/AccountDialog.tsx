import { Cross2Icon, ReloadIcon, RocketIcon } from "@radix-ui/react-icons";
import { Box, Button, Card, Flex, Heading, IconButton, Text } from "@radix-ui/themes";
import { browserLinkUrl, Progress, Spinner } from "../../kit";
import { monitoring } from "../../monitoring";
import {
  FeatureFlag,
  fetchSubscription,
  isFeatureEnabled,
  startSubscriptionPolling,
  stopSubscriptionPolling,
  useFeatureFlags,
  useUser,
  type PlanLimit,
} from "../../session";
import { DialogFrame, DoneButton } from "../DialogFrame";
import type { DialogProps } from "../DialogProps";
import { useDialogTab, useTabFromQuery } from "../dialogQuery";

export const AccountTab = {
  SUBSCRIPTION: "subscription",
  USAGE: "usage",
} as const;
export type AccountTab = (typeof AccountTab)[keyof typeof AccountTab];

const accountTabValues = [AccountTab.SUBSCRIPTION, AccountTab.USAGE] as const;

export function SubscriptionTab() {
  const { subscription, isFetchingSubscription, isPollingSubscription } = useUser();
  const upgrade = subscription?.upgrade;
  // The address comes from the cloud service: only a web page may open from the button.
  const upgradeUrl = browserLinkUrl(upgrade?.url);
  return (
    <Flex direction="column" gap="3" p="4">
      <Flex justify="between" align="center">
        <Heading size="3">Current Subscription</Heading>
        <Button
          size="1"
          color="gray"
          variant="soft"
          disabled={isFetchingSubscription}
          onClick={() => void fetchSubscription()}
        >
          {isFetchingSubscription ? <Spinner size="1" /> : <ReloadIcon />}
          Refresh
        </Button>
      </Flex>
      {subscription?.plan && (
        <Card>
          <Text as="div" weight="medium">
            {subscription.plan.name}
          </Text>
          <Text as="div" size="2" color="gray">
            {subscription.plan.description}
          </Text>
        </Card>
      )}
      {upgrade && (
        <>
          <Heading size="3">Available Upgrades</Heading>
          <Card>
            <Flex direction="column" gap="3">
              <Box>
                <Text as="div" weight="medium">
                  {upgrade.name}
                </Text>
                <Text as="div" size="2" color="gray">
                  {upgrade.description}
                </Text>
              </Box>
              {isPollingSubscription ? (
                <Flex>
                  <Button disabled style={{ flexGrow: 1 }}>
                    <Spinner size="1" />
                    Waiting for upgrade
                  </Button>
                  <IconButton
                    size="1"
                    color="gray"
                    variant="soft"
                    aria-label="Stop waiting for the upgrade"
                    onClick={stopSubscriptionPolling}
                  >
                    <Cross2Icon />
                  </IconButton>
                </Flex>
              ) : (
                upgradeUrl && (
                  <Button asChild style={{ width: "100%" }}>
                    <a
                      href={upgradeUrl}
                      target="_blank"
                      rel="noreferrer"
                      onClick={() => {
                        startSubscriptionPolling();
                        monitoring.sendEvent("clicked-upgrade-plan");
                      }}
                    >
                      <RocketIcon />
                      Upgrade to {upgrade.name}
                    </a>
                  </Button>
                )
              )}
            </Flex>
          </Card>
        </>
      )}
    </Flex>
  );
}

/** The bar's colour: unlimited green; from 95 % red, from 85 % orange, else blue. */
export function usageColor(value: number, limit: number | null | undefined) {
  if (typeof limit !== "number") return "green";
  if (value >= 0.95 * limit) return "red";
  if (value >= 0.85 * limit) return "orange";
  return "blue";
}

function UsageCard({ limit, value }: { limit: PlanLimit; value: number }) {
  const max = typeof limit.limit === "number" ? limit.limit : undefined;
  return (
    <Card data-usage={limit.key}>
      <Flex direction="column" gap="2">
        <Flex justify="between" align="center">
          <Heading size="2">{limit.name}</Heading>
          <Text size="2">
            {value} / <Text weight="bold">{max ?? "∞"}</Text>
          </Text>
        </Flex>
        <Progress
          size="3"
          color={usageColor(value, max)}
          // Without a value (the key left out, not undefined) the bar runs indeterminate.
          {...(max === undefined ? {} : { value: Math.min(value, max), max })}
        />
      </Flex>
    </Card>
  );
}

export function UsageTab() {
  const { subscription, usage } = useUser();
  if (!subscription || !usage) return null;
  const limits = subscription.limits ?? [];
  const unlimited = !limits.some((limit) => typeof limit.limit === "number");
  return (
    <Flex direction="column" gap="3" p="4">
      <Box>
        <Heading size="3">Current Usage</Heading>
        {unlimited ? (
          <Text as="p" size="2">
            Your current plan does not have any usage limits!{" "}
            <span role="img" aria-label="party">
              🎉
            </span>
          </Text>
        ) : (
          <Text as="p" size="2">
            Usage will reset on{" "}
            <Text weight="bold">
              {usage.endDate ? new Date(usage.endDate).toLocaleDateString() : ""}
            </Text>
          </Text>
        )}
      </Box>
      {limits.map((limit) => {
        const value = usage[limit.key];
        if (!(limit.key in usage) || typeof value !== "number") return null;
        return <UsageCard key={limit.key} limit={limit} value={value} />;
      })}
    </Flex>
  );
}

/** The account dialog (key "account"): the plan with its upgrade, and the usage. */
export function AccountDialog({ open, onOpenChange }: DialogProps) {
  const [tab, setTab] = useDialogTab(accountTabValues, AccountTab.SUBSCRIPTION);
  useTabFromQuery(open, accountTabValues, setTab);
  const flags = useFeatureFlags();
  const showUsage = isFeatureEnabled(FeatureFlag.FEATURE_ACCOUNT_USAGE, flags);

  const tabs = [
    { value: AccountTab.SUBSCRIPTION, label: "Subscription" },
    ...(showUsage ? [{ value: AccountTab.USAGE, label: "Usage" }] : []),
  ];

  return (
    <DialogFrame
      name="account"
      open={open}
      onOpenChange={onOpenChange}
      title="Account"
      tabs={tabs}
      tab={tab}
      onTabChange={setTab}
      actions={<DoneButton onOpenChange={onOpenChange} />}
    >
      {tab === AccountTab.SUBSCRIPTION && <SubscriptionTab />}
      {/* The tab can be chosen by a link while the flag is off; it then shows nothing. */}
      {tab === AccountTab.USAGE && showUsage && <UsageTab />}
    </DialogFrame>
  );
}
