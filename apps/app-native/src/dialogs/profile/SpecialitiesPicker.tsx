import { CheckIcon, Cross2Icon, PlusIcon } from "@radix-ui/react-icons";
import { Button, Callout, DropdownMenu, Flex, IconButton, Text } from "@radix-ui/themes";
import { useQuery } from "@tanstack/react-query";
import { Spinner } from "../../kit";
import { HttpError } from "../../platform";
import { getApiClient, type Speciality } from "../../session";
import { useProfileDraft } from "./profileDraft";
import styles from "./ProfileDialog.module.css";

export const specialitiesQueryKey = ["/v1/specialities"] as const;

/** GET "/v1/specialities"; an error answer fails the query. */
export async function fetchSpecialities(signal?: AbortSignal): Promise<Speciality[]> {
  const { data, error, response } = await getApiClient().GET("/v1/specialities", { signal });
  if (!response.ok || !data) {
    throw new HttpError(response.status, "Failed to fetch specialities", { context: error });
  }
  return data.specialities;
}

export function SpecialitiesPicker() {
  const draft = useProfileDraft();
  const query = useQuery({
    queryKey: specialitiesQueryKey,
    queryFn: ({ signal }) => fetchSpecialities(signal),
  });
  const chosen = draft.profile.specialities;
  const isChosen = (id: string) => chosen.some((speciality) => speciality.id === id);

  return (
    <Flex direction="column" gap="1">
      <Text as="div" size="2" weight="medium">
        Specialisms
      </Text>
      <Flex
        className={styles.chips}
        data-accent-color="blue"
        wrap="wrap"
        align="center"
        gap="1"
        p="2"
      >
        {chosen.map((speciality) => (
          <Flex key={speciality.id} className={styles.chip} align="center" gap="1">
            <Text size="1">{speciality.name}</Text>
            <IconButton
              size="1"
              variant="ghost"
              radius="full"
              aria-label={`Remove ${speciality.name}`}
              onClick={() => draft.removeSpecialityById(speciality.id)}
            >
              <Cross2Icon width="10" height="10" />
            </IconButton>
          </Flex>
        ))}
        <DropdownMenu.Root>
          <DropdownMenu.Trigger>
            <Button size="1" color="gray" variant="outline" radius="full">
              <PlusIcon />
              {chosen.length === 0 ? "Select Specialism" : "Add Another"}
            </Button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Content className={styles.menu}>
            {query.isError ? (
              <Callout.Root size="1" color="red">
                <Callout.Text>Error loading specialisms</Callout.Text>
                <Button size="1" variant="soft" onClick={() => void query.refetch()}>
                  Try again
                </Button>
              </Callout.Root>
            ) : query.isPending ? (
              <DropdownMenu.Item disabled>
                <Spinner size="1" /> Loading specialisms…
              </DropdownMenu.Item>
            ) : (
              query.data.map((speciality) => (
                <DropdownMenu.Item
                  key={speciality.id}
                  disabled={isChosen(speciality.id)}
                  onSelect={() => draft.addSpeciality(speciality)}
                >
                  {isChosen(speciality.id) && <CheckIcon aria-label="chosen" />}
                  {speciality.name}
                </DropdownMenu.Item>
              ))
            )}
          </DropdownMenu.Content>
        </DropdownMenu.Root>
      </Flex>
    </Flex>
  );
}
