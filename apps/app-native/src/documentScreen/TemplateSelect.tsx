import { Badge, Button, Callout, Flex, Select, Text } from "@radix-ui/themes";
import { ExclamationTriangleIcon, ReloadIcon } from "@radix-ui/react-icons";
import { useQuery, type QueryKey } from "@tanstack/react-query";
import type { ComponentProps } from "react";
import { Spinner } from "../kit";
import type { QueryFunctionArgs, TemplateOptionList } from "./templates";
import styles from "./TemplateSelect.module.css";

export interface TemplateSelectProps {
  size?: ComponentProps<typeof Select.Root>["size"];
  placeholder?: string;
  queryKey: QueryKey;
  queryFn: (args: QueryFunctionArgs) => Promise<TemplateOptionList>;
  value?: string;
  onChange?: (templateId: string) => void;
}

/** A choice among the templates of a list held in the page's shared query cache. */
export function TemplateSelect({
  size = "1",
  placeholder = "Select a style",
  queryKey,
  queryFn,
  value,
  onChange,
}: TemplateSelectProps) {
  const query = useQuery({ queryKey, queryFn: ({ signal }) => queryFn({ signal }) });

  if (query.isPending) {
    return (
      // The waiting text is the one item's, so the closed select shows it as its value.
      <Select.Root key="loading" size={size} disabled value="loading">
        <Select.Trigger className={styles.trigger} />
        <Select.Content>
          <Select.Item value="loading">
            <Flex as="span" align="center" gap="2">
              <Spinner size="1" />
              Fetching templates…
            </Flex>
          </Select.Item>
        </Select.Content>
      </Select.Root>
    );
  }

  if (query.isError) {
    return (
      <Callout.Root color="red" size="1" role="alert">
        <Callout.Icon>
          <ExclamationTriangleIcon />
        </Callout.Icon>
        <Flex align="center" gap="3" wrap="wrap">
          <Callout.Text>Sorry, there was a problem fetching the templates.</Callout.Text>
          <Button size="1" variant="outline" onClick={() => void query.refetch()}>
            <ReloadIcon />
            Retry
          </Button>
        </Flex>
      </Callout.Root>
    );
  }

  const { templates } = query.data;
  // A value the list does not hold shows the placeholder.
  const selected = templates.some((template) => template.id === value) ? value : "";
  return (
    <Select.Root
      key="loaded"
      size={size}
      value={selected}
      onValueChange={(next) => onChange?.(next)}
    >
      <Select.Trigger className={styles.trigger} placeholder={placeholder} />
      <Select.Content position="popper">
        {templates.map((template) => (
          <Select.Item key={template.id} value={template.id}>
            <Flex as="span" align="center" gap="2">
              <Text truncate>{template.name}</Text>
              {template.isCustom && (
                <Badge color="teal" size="1">
                  Custom
                </Badge>
              )}
            </Flex>
          </Select.Item>
        ))}
      </Select.Content>
    </Select.Root>
  );
}
