// Placeholder root until the application shell takes its place.
import "@radix-ui/themes/styles.css";
import { Flex, Heading, Text, Theme } from "@radix-ui/themes";

export function App() {
  return (
    <Theme accentColor="teal">
      <Flex direction="column" align="center" justify="center" gap="2" height="100vh">
        <Heading>{import.meta.env.VITE_APP_NAME}</Heading>
        <Text color="gray">{window.location.pathname}</Text>
      </Flex>
    </Theme>
  );
}
