// The front end's kit and connectivity on a page of their own, started the way the product starts
// (the platform bridge over a host at `window.__NIMBO__`, which the test injects), showing the view
// named by "?view=": splash, indicator, breakpoints or gallery.
import "../../../apps/app-native/src/index.css";
import { Box, Button, Flex, Text, Theme } from "@radix-ui/themes";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import {
  ConnectivityIndicator,
  startConnectivity,
} from "../../../apps/app-native/src/connectivity";
import {
  breakpoints,
  Logo,
  MicrophoneIcon,
  ProgressButton,
  Sheet,
  Spinner,
  SplashScreen,
  SuperscriptBadge,
  ThumbsDownIcon,
  ThumbsUpIcon,
  Toast,
  useBreakpoint,
  type Breakpoint,
} from "../../../apps/app-native/src/kit";
import { startPlatform } from "../../../apps/app-native/src/platform/startup";

startPlatform();

const view = new URLSearchParams(location.search).get("view");
if (view === "indicator") startConnectivity();

function BreakpointRow({ name }: { name: Breakpoint }) {
  return <li data-breakpoint={name}>{String(useBreakpoint(name))}</li>;
}

function Breakpoints() {
  const names = Object.keys(breakpoints) as Breakpoint[];
  return (
    <>
      <ul>
        {names.map((name) => (
          <BreakpointRow key={name} name={name} />
        ))}
      </ul>
      {/* The kit's own responsive display at the same names, for comparison. */}
      {names.map((name) => (
        <Box
          key={name}
          data-kit={name}
          display={{ initial: "none", [name]: "block" }}
        >
          {name}
        </Box>
      ))}
    </>
  );
}

function TitleBar() {
  return (
    <Flex
      align="center"
      justify="end"
      gap="1"
      px="3"
      py="2"
      style={{ background: "var(--gray-2)" }}
    >
      <Text size="2" style={{ flexGrow: 1 }}>
        Dr Ada Example
      </Text>
      <ConnectivityIndicator />
    </Flex>
  );
}

function Gallery() {
  const [sheet, setSheet] = useState(false);
  return (
    <Toast.Provider duration={1e9}>
      <Flex direction="column" gap="4" p="4">
        <Flex gap="4" align="center">
          <Logo size={96} />
          <Logo size={96} condensed />
          <MicrophoneIcon />
          <ThumbsUpIcon />
          <ThumbsDownIcon />
          <Text>
            Templates<SuperscriptBadge color="teal">NEW</SuperscriptBadge>
          </Text>
        </Flex>
        <Flex gap="4" align="end">
          {(["1", "2", "3", "4", "5", "6"] as const).map((size) => (
            <Spinner key={size} size={size} />
          ))}
        </Flex>
        <Flex gap="3">
          <ProgressButton value={40}>Generating letter</ProgressButton>
          <ProgressButton value={40} disabled data-testid="disabled-progress">
            Generating letter
          </ProgressButton>
          <Button onClick={() => setSheet(true)}>Open sheet</Button>
        </Flex>
      </Flex>
      <Toast.Root open color="red">
        <Toast.Title>Transcription failed</Toast.Title>
        <Toast.Description>
          The recording could not be uploaded.
        </Toast.Description>
        <Toast.Action altText="Retry" asChild>
          <Button size="1" variant="soft">
            Retry
          </Button>
        </Toast.Action>
      </Toast.Root>
      <Toast.Root open>
        <Toast.Description>Copied to clipboard</Toast.Description>
      </Toast.Root>
      <Toast.Viewport />
      <Sheet.Root open={sheet} onOpenChange={setSheet}>
        <Sheet.Content position="left" aria-describedby={undefined}>
          <Sheet.Title>Settings</Sheet.Title>
          <Sheet.Close>
            <Button variant="soft">Close</Button>
          </Sheet.Close>
        </Sheet.Content>
      </Sheet.Root>
    </Toast.Provider>
  );
}

const views: Record<string, () => React.ReactNode> = {
  splash: () => <SplashScreen />,
  indicator: () => <TitleBar />,
  breakpoints: () => <Breakpoints />,
  gallery: () => <Gallery />,
};

createRoot(document.getElementById("root")!).render(
  <Theme
    accentColor="teal"
    grayColor="gray"
    panelBackground="solid"
    radius="large"
    scaling="100%"
  >
    {(views[view ?? ""] ?? views.gallery)()}
  </Theme>,
);
