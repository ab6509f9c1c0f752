import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { removeHost } from '../../../../test/host';
import { sanitizeDraftChildren } from '../../../../lib/drafting';
import type { MatterCommands } from '../../matter/commands';
import { MatterProvider, useMatterCommands, useMatterProjection } from '../../matter/MatterProvider';
import { createWorkstationServices } from '../../composition/workstationServices';
import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import { DraftStateProvider, useDraftState, type DraftState } from './draftState';
import DraftingView from './DraftingView';

vi.mock('../../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases/Rao' }),
}));

vi.setConfig({ testTimeout: 30_000 });

const MATTER = 'matter-rao';
const ARTEFACT = `artefact-${MATTER}`;
let repo: FakeRepository;
let draft: DraftState;
let commands: MatterCommands;

function Probe() {
  draft = useDraftState();
  commands = useMatterCommands();
  const shown = useMatterProjection((state) => state.toast);
  return <p data-testid="toast">{shown ? `${shown.type}: ${shown.message}` : ''}</p>;
}

function mount({ pad = true } = {}) {
  const services = createWorkstationServices({ workspacePath: '/home/asha/Cases/Rao' });
  const view = (show: boolean) => (
    <MatterProvider workstationServices={services}>
      <DraftStateProvider>
        <Probe />
        {show && <DraftingView />}
      </DraftStateProvider>
    </MatterProvider>
  );
  const result = render(view(pad));
  return { ...result, showPad: (show: boolean) => result.rerender(view(show)) };
}

const editor = () => screen.getByRole('textbox', { name: 'Draft pad editor' });
/** The surface's markup, written by the draft serializer (the surface holds only its output). */
const surfaceHtml = () => sanitizeDraftChildren(editor());
const button = (name: string) => screen.getByRole('button', { name });
const lastToast = () => screen.getByTestId('toast').textContent;

async function ready() {
  await waitFor(() => expect(editor().getAttribute('contenteditable')).toBe('true'));
}

/** Types into the surface as the browser would: the surface changes, then "input" fires. */
function typeHtml(html: string) {
  const surface = editor();
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html');
  surface.replaceChildren(...Array.from(doc.body.childNodes).map((node) => document.importNode(node, true)));
  fireEvent.input(surface);
}

function savedVersions() {
  return repo.versions.get(ARTEFACT) ?? [];
}

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({
    id: MATTER,
    name: 'State v. Rao',
    court: 'Sessions Court, Saket',
    caseNumber: 'BA 12/2026',
    client: 'Asha Rao',
    opposingParty: 'State',
  });
  repo.addMatter({ id: 'matter-iyer', name: 'Iyer v. Union of India' });
  repo.settings.push({ key: 'lawyerName', value: 'Adv. Meera Nair' }, { key: 'barEnrollment', value: 'D/1/2020' });
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

describe('the drafting pad', () => {
  it('shows its toolbars with the names and disabled states of an empty draft', async () => {
    mount();
    await ready();
    const header = screen.getByRole('toolbar', { name: 'Draft toolbar' });
    expect(within(header).getByRole('textbox', { name: 'Draft title' })).toHaveProperty('value', 'Untitled Draft');
    const views = within(header).getByRole('group', { name: 'Workspace views' });
    // Only the panels that exist have buttons.
    expect(
      within(views)
        .getAllByRole('button')
        .map((node) => node.textContent),
    ).toEqual(['Evidence Tags', 'Saved Drafts', 'Draft Review', 'Controlled Draft', 'Playbooks']);
    for (const name of ['Save', 'Export', 'Copy draft text', 'Clear draft canvas']) {
      expect(within(header).getByRole('button', { name }).hasAttribute('disabled')).toBe(true);
    }
    expect(within(header).getByRole('button', { name: 'Save' }).getAttribute('title')).toBe(
      'Save draft version (Ctrl+S)',
    );
    const format = screen.getByRole('toolbar', { name: 'Legal document formatting' });
    expect(
      within(format)
        .getAllByRole('button')
        .map((node) => node.getAttribute('aria-label') ?? node.textContent),
    ).toEqual([
      'Insert structure',
      'Undo',
      'Redo',
      'Bold',
      'Italic',
      'Underline',
      'Align left',
      'Centre',
      'Justify',
      'Numbered paragraphs',
      'Bulleted list',
      'Local checks',
    ]);
    const profile = within(format).getByRole('combobox', { name: 'Legal document type' }) as HTMLSelectElement;
    expect(profile.options).toHaveLength(14);
    expect(profile.options[0].textContent).toBe('General legal document');
    expect(profile.value).toBe('general');
    expect(screen.getByRole('group', { name: 'Draft canvas' }).getAttribute('tabindex')).toBe('-1');
    expect(editor().getAttribute('spellcheck')).toBe('true');
    expect(editor().getAttribute('data-placeholder')).toBe(
      'Start typing, or insert a legal document structure from the toolbar.',
    );
    expect(screen.getByText('0 words · Empty')).toBeTruthy();
    expect(screen.getByText('Local-only manual drafting')).toBeTruthy();

    typeHtml('<p>Two words</p><p>three</p>');
    await waitFor(() => expect(screen.getByText('3 words · Editing')).toBeTruthy());
    for (const name of ['Save', 'Export', 'Copy draft text', 'Clear draft canvas']) {
      expect(within(header).getByRole('button', { name }).hasAttribute('disabled')).toBe(false);
    }
    // An emptied title becomes "Untitled Draft"; a new one reaches the draft state.
    const title = within(header).getByRole('textbox', { name: 'Draft title' });
    fireEvent.change(title, { target: { value: 'Bail application' } });
    fireEvent.blur(title);
    expect(draft.title).toBe('Bail application');
    fireEvent.change(title, { target: { value: '  ' } });
    fireEvent.blur(title);
    expect(draft.title).toBe('Untitled Draft');
  });

  it('counts a long draft once typing pauses, keeping the last count meanwhile, and a short one at once', async () => {
    mount();
    await ready();
    const long = `<p>${'word '.repeat(5_000)}</p>`;
    typeHtml(long);
    await waitFor(() => expect(screen.getByText('5000 words · Editing')).toBeTruthy());
    typeHtml(long + '<p>two more</p>');
    // Straight after the keystroke the footer still shows the count it had; it never goes blank.
    expect(screen.getByText('5000 words · Editing')).toBeTruthy();
    await waitFor(() => expect(screen.getByText('5002 words · Editing')).toBeTruthy());
    typeHtml('<p>short</p>');
    expect(screen.getByText('1 words · Editing')).toBeTruthy();
    typeHtml('');
    expect(screen.getByText('0 words · Empty')).toBeTruthy();
  });

  it('stays read-only until the drafts have loaded, then shows the newest version once', async () => {
    repo.list(MATTER, 'artefacts').push({ id: ARTEFACT, kind: 'legal-draft', title: 'Legal draft' });
    repo.versions.set(ARTEFACT, [
      { id: 'v-1', artefactId: ARTEFACT, versionNumber: 1, title: 'First', content: '<p>old</p>', metadata: {} },
      {
        id: 'v-2',
        artefactId: ARTEFACT,
        versionNumber: 2,
        title: 'Second',
        content: '<p>new <img src=x onerror=alert(1)>text</p>',
        metadata: { legalDocumentType: 'bail_application' },
      },
    ]);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const versions = repo.versions.get(ARTEFACT)!;
    repo.on('artefactGet', async () => {
      await gate;
      return { revision: 0, data: { id: ARTEFACT, kind: 'legal-draft' }, versions, reviews: [] };
    });
    mount();
    await screen.findByText('Loading saved drafts...');
    expect(editor().getAttribute('contenteditable')).toBe('false');
    expect(editor().getAttribute('aria-readonly')).toBe('true');
    expect(button('Insert structure').hasAttribute('disabled')).toBe(true);
    await act(async () => release());
    await ready();
    expect(screen.queryByText('Loading saved drafts...')).toBeNull();
    expect(surfaceHtml()).toBe('<p>new text</p>');
    expect(editor().querySelector('img')).toBeNull();
    expect(draft.revision).toBe('v-2');
    expect(draft.title).toBe('Second');
    expect((screen.getByRole('combobox', { name: 'Legal document type' }) as HTMLSelectElement).value).toBe(
      'bail_application',
    );
    const badge = screen.getByText('v2');
    expect(badge.getAttribute('title')).toBe('Active Version 2 (2 total saved drafts). Click to view all drafts.');
    // The badge opens the saved drafts.
    fireEvent.click(badge);
    expect(screen.getByRole('heading', { name: 'Saved Drafts (2)' })).toBeTruthy();
  });

  it('takes typing on a host without matter data, and says why it cannot save', async () => {
    repo.on('workspaceIdentity', () => {
      throw 'Command execute_repository_query not found';
    });
    mount();
    await ready();
    expect(screen.queryByText('Loading saved drafts...')).toBeNull();
    typeHtml('<p>Notes</p>');
    fireEvent.click(button('Save'));
    await waitFor(() =>
      expect(lastToast()).toBe('error: Unable to save the draft: matter data is not available in this version'),
    );
  });

  it('saves the stored form with its metadata, and shows the failure text', async () => {
    mount();
    await ready();
    typeHtml('Bare *text* line');
    fireEvent.keyDown(editor(), { key: 's', ctrlKey: true });
    await waitFor(() => expect(savedVersions()).toHaveLength(1));
    const saved = savedVersions()[0];
    // Top-level text is kept in a block, so a reload reads it as HTML, not light markup.
    expect(saved.content).toBe('<p>Bare *text* line</p>');
    expect(saved.contentFormat).toBe('html');
    const metadata = saved.metadata as {
      legalDocumentType?: string;
      exportSettings: { documentType?: string; courtHeader?: unknown };
    };
    expect(metadata.legalDocumentType).toBe('general');
    expect(metadata.exportSettings.documentType).toBe('pleading');
    expect(metadata.exportSettings.courtHeader).toMatchObject({
      courtName: 'Sessions Court, Saket',
      caseNumber: 'BA 12/2026',
      petitioner: 'Asha Rao',
      respondent: 'State',
      advocateName: 'Adv. Meera Nair',
      advocateBar: 'D/1/2020',
    });
    await waitFor(() => expect(lastToast()).toBe('success: Draft version 1 saved'));
    await waitFor(() => expect(screen.getByText('v1')).toBeTruthy());

    repo.on('artefactVersionSave', () => {
      throw { code: 'STORAGE_ERROR', message: 'disk full' };
    });
    fireEvent.click(button('Save'));
    await waitFor(() => expect(lastToast()).toMatch(/^error: Unable to save the draft: .*disk full/));
  });

  it('"Save Draft Pad" runs the pad\'s save while mounted and saves the draft state without it', async () => {
    const { showPad } = mount();
    await ready();
    typeHtml('<p>From the pad</p>');
    await act(() => draft.save());
    expect(savedVersions().map((version) => version.content)).toEqual(['<p>From the pad</p>']);
    expect((savedVersions()[0].metadata as Record<string, unknown>).exportSettings).toBeTruthy();
    showPad(false);
    act(() => draft.setContent('loose words'));
    act(() => draft.mergeMetadata({ legalDocumentType: 'plaint' }));
    await act(() => draft.save());
    expect(savedVersions()[1]).toMatchObject({
      content: '<p>loose words</p>',
      metadata: { legalDocumentType: 'plaint' },
    });
  });

  it('inserts structure: nothing for "general", a question when text is present, the outline appended on "Append"', async () => {
    mount();
    await ready();
    fireEvent.click(button('Insert structure'));
    expect(surfaceHtml()).toBe('');
    fireEvent.change(screen.getByRole('combobox', { name: 'Legal document type' }), {
      target: { value: 'legal_notice' },
    });
    expect(draft.metadata.legalDocumentType).toBe('legal_notice');
    fireEvent.click(button('Insert structure'));
    expect(editor().querySelectorAll('h2')).toHaveLength(9);
    expect(editor().querySelector('h2')!.textContent).toBe('1. Advocate heading and delivery mode');
    expect(lastToast()).toBe('success: Legal notice structure inserted without generated prose');

    typeHtml('<p>Facts</p>');
    fireEvent.click(button('Insert structure'));
    const question = await screen.findByRole('alertdialog', { name: 'Insert structure' });
    expect(within(question).getByText('Append this legal outline to the existing draft?')).toBeTruthy();
    fireEvent.click(within(question).getByRole('button', { name: 'Cancel' }));
    expect(surfaceHtml()).toBe('<p>Facts</p>');
    fireEvent.click(button('Insert structure'));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Append' }));
    expect(surfaceHtml().startsWith('<p>Facts</p><hr><h2>1. Advocate heading')).toBe(true);
    // Clearing is a history step: Undo brings the text back.
    fireEvent.click(button('Clear draft canvas'));
    expect(surfaceHtml()).toBe('');
    expect(lastToast()).toBe('info: Draft cleared');
    const range = document.createRange();
    range.selectNodeContents(editor());
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    fireEvent.mouseDown(button('Undo'));
    expect(surfaceHtml().startsWith('<p>Facts</p><hr>')).toBe(true);
  });

  it('runs the local checks into the banner, which a profile change clears', async () => {
    mount();
    await ready();
    typeHtml('<p>As an AI language model I drafted [MISSING DATE].</p>');
    fireEvent.click(button('Local checks'));
    const banner = screen.getByRole('status', { name: 'Local checks' });
    expect(within(banner).getByText('2 items to review')).toBeTruthy();
    expect(within(banner).getByText('100% structure coverage · processed locally')).toBeTruthy();
    const residue = within(banner).getByText(/^Conversational AI residue detected/);
    expect(residue.className).toContain('--error');
    expect(lastToast()).toBe('info: Local checks found items to review');
    fireEvent.change(screen.getByRole('combobox', { name: 'Legal document type' }), { target: { value: 'plaint' } });
    expect(screen.queryByRole('status', { name: 'Local checks' })).toBeNull();

    typeHtml('<p>A clean paragraph.</p>');
    fireEvent.change(screen.getByRole('combobox', { name: 'Legal document type' }), { target: { value: 'general' } });
    fireEvent.click(button('Local checks'));
    const clean = screen.getByRole('status', { name: 'Local checks' });
    expect(within(clean).getByText('Ready for review')).toBeTruthy();
    expect(within(clean).getByText('No blocking local checks found.')).toBeTruthy();
    expect(lastToast()).toBe('success: Local document checks passed');
    fireEvent.click(within(clean).getByRole('button', { name: 'Close local checks' }));
    expect(screen.queryByRole('status', { name: 'Local checks' })).toBeNull();
  });

  it('inserts evidence tags as chips and clauses from the playbooks', async () => {
    repo
      .list(MATTER, 'citations')
      .push(
        { id: 'c-1', title: 'Arnesh v. State', section: '35', act: 'BNSS' },
        { id: 'c-2', section: '482', act: '' },
      );
    mount();
    await ready();
    fireEvent.click(button('Evidence Tags'));
    const strip = await screen.findByRole('region', { name: 'Evidence Tags' });
    await waitFor(() => expect(within(strip).getAllByRole('button')).toHaveLength(2));
    expect(within(strip).getByText('Insert Tag:')).toBeTruthy();
    expect(
      within(strip)
        .getAllByRole('button')
        .map((node) => node.textContent),
    ).toEqual(['[Arnesh v. State]', '[Authority 482]']);
    fireEvent.click(within(strip).getByRole('button', { name: '[Arnesh v. State]' }));
    const chip = editor().querySelector('span.ws-reference-tag-chip')!;
    expect(chip.textContent).toBe('[Arnesh v. State]');
    expect(chip.getAttribute('contenteditable')).toBe('false');
    expect(lastToast()).toBe('success: Reference Tag inserted');

    // Evidence tags stay open beside a side panel; playbooks opens to the right.
    fireEvent.click(button('Playbooks'));
    const panel = screen.getByRole('complementary', { name: 'Bilateral Playbooks & Audits' });
    expect(screen.getByRole('region', { name: 'Evidence Tags' })).toBeTruthy();
    expect(
      within(panel).getByText('Use Run Local Checks for on-device structure, citation, and placeholder checks.'),
    ).toBeTruthy();
    const stances = within(panel).getByRole('group', { name: 'Playbook Stance' });
    expect(
      within(stances)
        .getAllByRole('button')
        .map((node) => node.textContent),
    ).toEqual(['Vendor', 'Buyer', 'Neutral']);
    expect(within(panel).getByRole('heading', { name: 'Clause Library (Neutral)' })).toBeTruthy();
    fireEvent.click(within(stances).getByRole('button', { name: 'Vendor' }));
    expect(within(panel).getByRole('heading', { name: 'Clause Library (Vendor)' })).toBeTruthy();
    const inserts = within(panel).getAllByRole('button', { name: '+ Insert' });
    expect(inserts).toHaveLength(11);
    fireEvent.click(inserts[0]);
    expect(editor().textContent).toContain(
      'That the Applicant has not filed any other or similar anticipatory bail application',
    );
    expect(lastToast()).toBe('success: Clause inserted into draft');
    fireEvent.click(within(panel).getByRole('button', { name: 'Run Local Checks' }));
    expect(screen.getByRole('status', { name: 'Local checks' })).toBeTruthy();
  });

  it('says so when the matter has no citations', async () => {
    mount();
    await ready();
    fireEvent.click(button('Evidence Tags'));
    expect(
      within(screen.getByRole('region', { name: 'Evidence Tags' })).getByText(
        'No verified matter citations are available. Add a citation to the matter first.',
      ),
    ).toBeTruthy();
  });

  it('closes every panel on Escape with focus back on the last opener; the export menu keys', async () => {
    mount();
    await ready();
    typeHtml('<p>Text</p>');
    const evidence = button('Evidence Tags');
    const playbooks = button('Playbooks');
    fireEvent.click(evidence);
    fireEvent.click(playbooks);
    expect(playbooks.getAttribute('aria-pressed')).toBe('true');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('region', { name: 'Evidence Tags' })).toBeNull();
    expect(screen.queryByRole('complementary')).toBeNull();
    expect(document.activeElement).toBe(playbooks);

    // Toggling closes and returns focus to the opener.
    fireEvent.click(evidence);
    evidence.blur();
    fireEvent.click(evidence);
    expect(document.activeElement).toBe(evidence);

    const exportButton = button('Export');
    fireEvent.click(exportButton);
    const menu = screen.getByRole('menu', { name: 'Draft export options' });
    const items = within(menu).getAllByRole('menuitem');
    expect(items.map((item) => item.textContent)).toEqual([
      'Save as PDF',
      'Export as PDF (Print Ready)',
      'Export Word (.docx)',
      'Export Controlled HTML',
      'Export Controlled Word (.docx)',
      'Export Controlled PDF',
      'Copy for WhatsApp',
      'Share via WhatsApp',
      'Client Briefing Update',
      'Document Settings & Court Header',
    ]);
    expect(
      within(menu)
        .getAllByRole('group')
        .map((group) => group.getAttribute('aria-label')),
    ).toEqual(['DOCUMENT EXPORT', 'CLIENT & SHARING']);
    expect(document.activeElement).toBe(items[0]);
    for (const [key, at] of [
      ['ArrowUp', 9],
      ['ArrowDown', 0],
      ['ArrowDown', 1],
      ['End', 9],
      ['Home', 0],
    ] as const) {
      fireEvent.keyDown(menu, { key });
      expect(document.activeElement).toBe(items[at]);
    }
    fireEvent.keyDown(menu, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(exportButton);
    fireEvent.click(exportButton);
    fireEvent.click(screen.getByRole('button', { name: 'Close export menu' }));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('answers the page events', async () => {
    repo.list(MATTER, 'artefacts').push({ id: ARTEFACT, kind: 'legal-draft', title: 'Legal draft' });
    repo.versions.set(ARTEFACT, [
      {
        id: 'v-1',
        artefactId: ARTEFACT,
        versionNumber: 1,
        title: 'Notice draft',
        content: '<p>first</p>',
        metadata: {},
      },
      { id: 'v-2', artefactId: ARTEFACT, versionNumber: 2, title: '', content: '<p>second</p>', metadata: {} },
    ]);
    mount();
    await ready();
    await waitFor(() => expect(surfaceHtml()).toBe('<p>second</p>'));
    act(() => void window.dispatchEvent(new CustomEvent('veyrun-open-draft-version', { detail: 'v-1' })));
    expect(surfaceHtml()).toBe('<p>first</p>');
    expect(draft.title).toBe('Notice draft');
    expect(lastToast()).toBe('info: Loaded draft version: Notice draft');
    expect(screen.getByText('v1')).toBeTruthy();
    act(() => void window.dispatchEvent(new CustomEvent('veyrun-open-draft-version', { detail: 'missing' })));
    expect(surfaceHtml()).toBe('<p>first</p>');

    act(() => void window.dispatchEvent(new CustomEvent('veyrun-trigger-draft-export')));
    expect(screen.getByRole('menu', { name: 'Draft export options' })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'Escape' });

    act(() => void window.dispatchEvent(new CustomEvent('veyrun-focus-draft-editor')));
    expect(document.activeElement).toBe(editor());

    // An unknown operation opens nothing; a known one opens the panel with its task type.
    act(
      () =>
        void window.dispatchEvent(
          new CustomEvent('veyrun-prepare-controlled-drafting', { detail: { operation: 'other' } }),
        ),
    );
    expect(screen.queryByRole('dialog', { name: 'Controlled drafting' })).toBeNull();
    act(
      () =>
        void window.dispatchEvent(
          new CustomEvent('veyrun-prepare-controlled-drafting', { detail: { operation: 'drafting.review' } }),
        ),
    );
    const dialog = await screen.findByRole('dialog', { name: 'Controlled drafting' });
    expect((within(dialog).getByLabelText('Operation') as HTMLSelectElement).value).toBe(
      'controlled_drafting.review_proposal',
    );
    expect(within(dialog).getByRole('alert').textContent).toBe(
      'Controlled drafting is unavailable: the AI service is not available in this copy of Pelmiran.',
    );
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Controlled drafting' })).toBeNull();
  });

  it('saves document settings: only the changed fields, never the placeholder court', async () => {
    repo.addMatter({ id: 'matter-blank', name: 'Blank matter' });
    repo.matters.reverse();
    mount();
    await ready();
    typeHtml('<p>Text</p>');
    fireEvent.click(button('Export'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Document Settings & Court Header' }));
    const dialog = await screen.findByRole('dialog', { name: 'Document settings and header' });
    const field = (label: string) => within(dialog).getByLabelText(label) as HTMLInputElement;
    expect(field('Document format or type')).toHaveProperty('value', 'pleading');
    expect(field('Court name').value).toBe('IN THE COURT OF ____________________');
    expect(field('Court name').placeholder).toBe('e.g. IN THE HIGH COURT OF DELHI');
    expect(field('Advocate name').value).toBe('Adv. Meera Nair');
    fireEvent.change(field('Advocate name'), { target: { value: 'Adv. R. Sen' } });
    fireEvent.change(field('Bar Council number'), { target: { value: 'D/99/2021' } });
    fireEvent.change(field('Case number'), { target: { value: '' } });
    const commandsBefore = repo.commands.length;
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save Document Settings' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(lastToast()).toBe('success: Document settings saved');
    const kinds = repo.commands
      .slice(commandsBefore)
      .map((envelope) => (envelope.payload as Record<string, unknown>).type);
    // No matter write (court untouched, case number emptied), two settings.
    expect(kinds).toEqual(['settingSet', 'settingSet']);
    expect(repo.settings).toEqual(
      expect.arrayContaining([
        { key: 'lawyerName', value: 'Adv. R. Sen' },
        { key: 'barEnrollment', value: 'D/99/2021' },
      ]),
    );
    expect(repo.matters.find((matter) => matter.id === 'matter-blank')).not.toHaveProperty('court');
    expect((draft.metadata.exportSettings as { courtHeader: { advocateName?: string } }).courtHeader.advocateName).toBe(
      'Adv. R. Sen',
    );

    // Closing without saving keeps nothing. (The pad leaves the dialog's inert shade a turn
    // after the dialog itself has gone.)
    fireEvent.click(await screen.findByRole('button', { name: 'Export' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Document Settings & Court Header' }));
    const again = await screen.findByRole('dialog');
    fireEvent.change(within(again).getByLabelText('Court name'), { target: { value: 'HIGH COURT OF DELHI' } });
    fireEvent.click(within(again).getByRole('button', { name: 'Close document settings' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(repo.commands.length).toBe(commandsBefore + 2);
    expect(document.activeElement).toBe(button('Export'));
  });

  it('starts again for another matter, with a new history', async () => {
    mount();
    await ready();
    typeHtml('<p>Rao facts</p>');
    expect(draft.content).toBe('<p>Rao facts</p>');
    fireEvent.change(screen.getByRole('combobox', { name: 'Legal document type' }), { target: { value: 'plaint' } });
    act(() => commands.switchMatter('matter-iyer'));
    await waitFor(() => expect(draft.matterId).toBe('matter-iyer'));
    await ready();
    expect(surfaceHtml()).toBe('');
    expect(draft.content).toBe('');
    expect(draft.metadata.legalDocumentType).toBe('general');
    const range = document.createRange();
    range.selectNodeContents(editor());
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    fireEvent.mouseDown(button('Undo'));
    expect(surfaceHtml()).toBe('');
  });
});
