import {
  ArrowRightIcon,
  CheckIcon,
  DotsHorizontalIcon,
  EyeOpenIcon,
  ReloadIcon,
  StarIcon,
  TrashIcon,
} from "@radix-ui/react-icons";
import {
  AlertDialog,
  Badge,
  Blockquote,
  Box,
  Button,
  Callout,
  Dialog,
  DropdownMenu,
  Flex,
  IconButton,
  Skeleton,
  Strong,
  Table,
  Text,
  TextArea,
} from "@radix-ui/themes";
import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { CyclingContent } from "../../cards";
import { Spinner, SuperscriptBadge } from "../../kit";
import { HttpError } from "../../platform";
import {
  getApiClient,
  setDefaultSummaryTemplate,
  useUserSettings,
  type TemplateHeadings,
  type UserTemplate,
} from "../../session";
import { fetchTemplates, templateTips, useTemplates } from "./templatesStore";

const fetchProblem = "Sorry, there was a problem fetching the templates.";

export const templateHeadingsQueryKey = (id: string) => ["template", id, "headings"] as const;

/** GET "/v1/users/me/templates/{id}/draft-headings"; an error answer fails the query. */
export async function fetchTemplateHeadings(
  id: string,
  signal?: AbortSignal,
): Promise<TemplateHeadings> {
  const { data, error, response } = await getApiClient().GET(
    "/v1/users/me/templates/{id}/draft-headings",
    { params: { path: { id } }, signal },
  );
  if (!response.ok || !data) {
    throw new HttpError(response.status, "Failed to fetch template headings", { context: error });
  }
  return data;
}

/** "SUMMARY" shows as "Summary". */
const typeLabel = (type: string) => type.charAt(0).toUpperCase() + type.slice(1).toLowerCase();

export function TemplateHeadingsPopover({ template }: { template: UserTemplate }) {
  const [open, setOpen] = useState(false);
  const query = useQuery({
    queryKey: templateHeadingsQueryKey(template.id),
    queryFn: ({ signal }) => fetchTemplateHeadings(template.id, signal),
    // Each template's headings are asked for once, at the first opening, unless retried.
    staleTime: Infinity,
    enabled: open,
  });
  const headings = query.data?.headings;
  const loaded = headings !== undefined;

  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Trigger>
        <IconButton size="1" color="gray" variant="ghost" aria-label="Show the headings">
          <EyeOpenIcon />
        </IconButton>
      </Dialog.Trigger>
      <Dialog.Content size="2" maxWidth="420px">
        <Dialog.Title>{template.name}</Dialog.Title>
        <Dialog.Description size="2" mt="2" mb="3">
          <Skeleton loading={!loaded}>These are the headings of this template:</Skeleton>
        </Dialog.Description>
        <Flex direction="column" gap="2">
          {query.isError ? (
            <Callout.Root color="red" size="1">
              <Callout.Text>{fetchProblem}</Callout.Text>
              <Button size="1" variant="outline" onClick={() => void query.refetch()}>
                <ReloadIcon width="12" height="12" />
                Retry
              </Button>
            </Callout.Root>
          ) : loaded ? (
            <TextArea
              disabled
              data-headings
              rows={headings.length === 0 ? 4 : Math.min(headings.length, 5)}
              value={headings.join("\n")}
            />
          ) : (
            <Skeleton height="80px" />
          )}
          {loaded ? (
            <CyclingContent block>
              {templateTips.map((tip) => (
                <Callout.Root key={tip} size="1" variant="soft" color="mint">
                  <Callout.Text>
                    <Badge size="1" mr="2">
                      Tip
                    </Badge>
                    {tip}
                  </Callout.Text>
                </Callout.Root>
              ))}
            </CyclingContent>
          ) : (
            <Box height="56px" />
          )}
          <Skeleton loading={!loaded}>
            <Blockquote size="1" color="orange">
              This is a custom template. If the results are not as expected, please use a default
              template.
            </Blockquote>
          </Skeleton>
        </Flex>
        <Flex justify="end" mt="3">
          <Dialog.Close>
            <Button>Done</Button>
          </Dialog.Close>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}

export function TemplateActionsMenu({ template }: { template: UserTemplate }) {
  const { deleteTemplate } = useTemplates();
  const { summaryTemplateId } = useUserSettings();
  const [confirming, setConfirming] = useState(false);
  const isDefault = template.id === summaryTemplateId;

  return (
    <>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger>
          <IconButton size="1" color="gray" variant="ghost" aria-label="Template actions">
            <DotsHorizontalIcon />
          </IconButton>
        </DropdownMenu.Trigger>
        <DropdownMenu.Content size="1">
          {isDefault ? (
            <DropdownMenu.Item disabled>
              <CheckIcon width="12" height="12" />
              Your Default
            </DropdownMenu.Item>
          ) : (
            <DropdownMenu.Item onSelect={() => setDefaultSummaryTemplate(template.id)}>
              <StarIcon width="12" height="12" />
              Make Default
            </DropdownMenu.Item>
          )}
          <DropdownMenu.Item color="red" onSelect={() => setConfirming(true)}>
            <TrashIcon width="12" height="12" />
            Delete
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Root>
      <AlertDialog.Root open={confirming} onOpenChange={setConfirming}>
        <AlertDialog.Content maxWidth="380px">
          <AlertDialog.Title>Delete Template</AlertDialog.Title>
          <AlertDialog.Description size="2">
            Are you sure? You will no longer be able to use the <Strong>{template.name}</Strong>{" "}
            template.
          </AlertDialog.Description>
          <Flex gap="3" mt="4" justify="end">
            <AlertDialog.Cancel>
              <Button color="gray" variant="soft">
                Cancel
              </Button>
            </AlertDialog.Cancel>
            <AlertDialog.Action>
              <Button color="red" variant="solid" onClick={() => void deleteTemplate(template.id)}>
                Delete
              </Button>
            </AlertDialog.Action>
          </Flex>
        </AlertDialog.Content>
      </AlertDialog.Root>
    </>
  );
}

export function DeleteTemplateStatus() {
  const { deleteTemplateId, isDeletingTemplate, deleteTemplateError, ...store } = useTemplates();
  if (deleteTemplateId === undefined) return null;
  if (isDeletingTemplate) {
    return (
      <AlertDialog.Root open>
        <AlertDialog.Content maxWidth="380px">
          <AlertDialog.Title>Deleting Template</AlertDialog.Title>
          <AlertDialog.Description size="2">
            <Spinner size="1" /> Please wait a moment…
          </AlertDialog.Description>
        </AlertDialog.Content>
      </AlertDialog.Root>
    );
  }
  if (!deleteTemplateError) return null;
  return (
    <AlertDialog.Root
      open
      onOpenChange={(open) => {
        if (!open) store.resetDeleteTemplateError();
      }}
    >
      <AlertDialog.Content maxWidth="380px" aria-describedby={undefined}>
        <AlertDialog.Title>Delete Failed</AlertDialog.Title>
        <Callout.Root size="1" color="red">
          <Callout.Text>Sorry, there was a problem deleting your template.</Callout.Text>
        </Callout.Root>
        <Flex gap="3" mt="4" justify="end">
          <AlertDialog.Cancel>
            <Button color="gray" variant="soft">
              Cancel
            </Button>
          </AlertDialog.Cancel>
          <Button
            color="red"
            variant="solid"
            onClick={() => void store.deleteTemplate(deleteTemplateId)}
          >
            <ReloadIcon />
            Retry
          </Button>
        </Flex>
      </AlertDialog.Content>
    </AlertDialog.Root>
  );
}

export function TemplateList({ onCreate }: { onCreate: () => void }) {
  const store = useTemplates();
  const { templates, isFetchingTemplates, fetchTemplatesError, createTemplateResult } = store;

  useEffect(() => {
    if (!templates && !isFetchingTemplates && !fetchTemplatesError) void fetchTemplates();
  }, [templates, isFetchingTemplates, fetchTemplatesError]);

  if (!templates && isFetchingTemplates) {
    return (
      <Flex align="center" gap="2">
        <Spinner size="1" />
        <Text size="2">Loading your templates...</Text>
      </Flex>
    );
  }
  if (fetchTemplatesError) {
    return (
      <Callout.Root color="red" size="1">
        <Callout.Text>{fetchProblem}</Callout.Text>
        <Button size="1" variant="outline" onClick={() => void store.fetchTemplates()}>
          <ReloadIcon />
          Retry
        </Button>
      </Callout.Root>
    );
  }
  if (templates && templates.length > 0) {
    return (
      <>
        <Table.Root size="1">
          <Table.Header>
            <Table.Row>
              <Table.ColumnHeaderCell width="52%">Name</Table.ColumnHeaderCell>
              <Table.ColumnHeaderCell>Type</Table.ColumnHeaderCell>
              <Table.ColumnHeaderCell justify="end">
                {isFetchingTemplates && <Spinner size="1" />}
              </Table.ColumnHeaderCell>
            </Table.Row>
          </Table.Header>
          <Table.Body>
            {templates.map((template) => {
              const isNew = template.id === createTemplateResult?.id;
              return (
                <Table.Row key={template.id} align="start" data-template={template.id}>
                  <Table.Cell>
                    <Text weight={isNew ? "medium" : "regular"}>{template.name}</Text>
                    {isNew && (
                      <SuperscriptBadge color="teal" ml="1">
                        New
                      </SuperscriptBadge>
                    )}
                  </Table.Cell>
                  <Table.Cell>
                    <Badge size="1" color="cyan" variant="soft">
                      {typeLabel(template.type)}
                    </Badge>
                  </Table.Cell>
                  <Table.Cell justify="end" pl="2">
                    <Flex gap="3" justify="end" align="center">
                      <TemplateHeadingsPopover template={template} />
                      <TemplateActionsMenu template={template} />
                    </Flex>
                  </Table.Cell>
                </Table.Row>
              );
            })}
          </Table.Body>
        </Table.Root>
        <DeleteTemplateStatus />
      </>
    );
  }
  return (
    <>
      <Callout.Root color="orange" size="1">
        <Callout.Text>You don&apos;t have any personal templates.</Callout.Text>
        <Button size="1" variant="outline" onClick={onCreate}>
          Create
          <ArrowRightIcon />
        </Button>
      </Callout.Root>
      <DeleteTemplateStatus />
    </>
  );
}
