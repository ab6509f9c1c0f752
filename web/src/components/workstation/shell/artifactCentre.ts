// The tabs of the Copilot artifact centre, kept per active matter: read for another matter they
// start empty, so one matter's artifacts never show while another is open.

export interface ArtifactTab {
  id: string;
  title: string;
}

export interface ArtifactCentreState<T extends ArtifactTab = ArtifactTab> {
  matterId: string | null;
  tabs: T[];
  activeId: string | null;
}

export function emptyArtifactCentre<T extends ArtifactTab>(matterId: string | null): ArtifactCentreState<T> {
  return { matterId, tabs: [], activeId: null };
}

/** The state as it stands for `matterId`: another matter's state reads as empty. */
export function artifactCentreFor<T extends ArtifactTab>(
  state: ArtifactCentreState<T>,
  matterId: string | null,
): ArtifactCentreState<T> {
  return state.matterId === matterId ? state : emptyArtifactCentre<T>(matterId);
}

/** Appends the artifact unless a tab with its identifier is open, and makes it active. */
export function openArtifact<T extends ArtifactTab>(
  state: ArtifactCentreState<T>,
  artifact: T,
): ArtifactCentreState<T> {
  const tabs = state.tabs.some((tab) => tab.id === artifact.id) ? state.tabs : [...state.tabs, artifact];
  return { ...state, tabs, activeId: artifact.id };
}

/** Removes the tab; when it was active, the last remaining tab becomes active. */
export function closeArtifact<T extends ArtifactTab>(
  state: ArtifactCentreState<T>,
  artifactId: string,
): ArtifactCentreState<T> {
  const tabs = state.tabs.filter((tab) => tab.id !== artifactId);
  if (tabs.length === state.tabs.length) return state;
  const activeId = state.activeId === artifactId ? (tabs[tabs.length - 1]?.id ?? null) : state.activeId;
  return { ...state, tabs, activeId };
}

export function selectArtifact<T extends ArtifactTab>(
  state: ArtifactCentreState<T>,
  artifactId: string,
): ArtifactCentreState<T> {
  return state.tabs.some((tab) => tab.id === artifactId) ? { ...state, activeId: artifactId } : state;
}

/** An artifact record the sidebar hands over: anything with a text identifier and title. */
export function isArtifactTab(value: unknown): value is ArtifactTab {
  const record = value as ArtifactTab | null;
  return (
    !!record &&
    typeof record === 'object' &&
    typeof record.id === 'string' &&
    !!record.id &&
    typeof record.title === 'string'
  );
}
