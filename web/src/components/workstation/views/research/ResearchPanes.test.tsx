import { fireEvent, screen, waitFor, within } from '@testing-library/react';

import { removeHost } from '../../../../test/host';
import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import { renderView, sentOf, toastText } from '../../../../test/viewKit';
import LiveCitator from './LiveCitator';
import ResearchPinboard from './ResearchPinboard';

vi.mock('../../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

let repo: FakeRepository;
let clipboard: string[];

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn', 'info'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Rao' }, 2);
  clipboard = [];
  repo.on('plugin:clipboard-manager|write_text', (args) => {
    clipboard.push((args.options as { text: string }).text);
    return null;
  });
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

const cards = () => [...document.querySelectorAll('.ws-citation')] as HTMLElement[];

async function addCite(section: string, act: string, source = '') {
  fireEvent.click(screen.getByRole('button', { name: '+ Add Cite' }));
  const form = screen.getByRole('form', { name: 'Add citation' });
  fireEvent.change(within(form).getByLabelText('SECTION'), { target: { value: section } });
  fireEvent.change(within(form).getByLabelText('ACT'), { target: { value: act } });
  fireEvent.change(within(form).getByLabelText('SOURCE DOCUMENT ID OR URL (OPTIONAL)'), { target: { value: source } });
  const before = cards().length;
  fireEvent.click(within(form).getByRole('button', { name: 'Add Unverified Citation' }));
  await waitFor(() => expect(cards()).toHaveLength(before + 1));
}

describe('the live citator', { timeout: 20_000 }, () => {
  it('stores old-code sections with their suggested equivalents and shows them one card at a time', async () => {
    renderView(LiveCitator);
    expect(
      await screen.findByText('No citations recorded. Add statutory sections manually to this matter.'),
    ).toBeTruthy();
    expect(screen.getByText('STATUTORY TRANSITION REFERENCE')).toBeTruthy();
    await waitFor(() =>
      expect(screen.getByRole('button', { name: '+ Add Cite' }).hasAttribute('disabled')).toBe(false),
    );
    fireEvent.click(screen.getByRole('button', { name: '+ Add Cite' }));
    const form = screen.getByRole('form', { name: 'Add citation' });
    expect((within(form).getByLabelText('ACT') as HTMLSelectElement).value).toBe('IPC');
    fireEvent.click(within(form).getByRole('button', { name: 'Add Unverified Citation' }));
    expect(toastText()).toBe('error: Section and Act are required');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));

    await addCite('s. 302', 'IPC', ' https://example.in/fir ');
    expect(toastText()).toBe('success: Citation added as unverified until checked against an authoritative source');
    expect(screen.queryByRole('form', { name: 'Add citation' })).toBeNull();
    await addCite('439', 'CrPC');
    await addCite('103', 'BNS');
    expect(sentOf(repo, 'citationAdd').map((envelope) => envelope.payload)).toMatchObject([
      {
        section: 'S. 302',
        act: 'Indian Penal Code',
        status: 'mapping-suggested',
        equivalent: 'S. 103(1) BNS',
        source_reference: 'https://example.in/fir',
      },
      { section: 'S. 439', act: 'Code of Criminal Procedure', status: 'mapping-suggested', equivalent: 'S. 483 BNSS' },
      { section: 'S. 103', act: 'Bharatiya Nyaya Sanhita', status: 'unverified', equivalent: '' },
    ]);
    expect(cards().map((card) => card.querySelector('.ws-citation__badge')!.textContent)).toEqual([
      'Unverified · mapping suggested',
      'Unverified · mapping suggested',
      'Unverified',
    ]);

    fireEvent.click(within(cards()[0]).getByRole('button', { expanded: false }));
    expect(cards()[0].textContent).toContain('Replaced by: S. 103(1) BNS');
    expect(cards()[0].textContent).toContain('IPC 302 (Punishment for murder) → BNS 103(1) (Punishment for murder)');
    expect(cards()[0].textContent).toContain(
      'unofficial compilations only — check the official textSources: an unnamed public compilation',
    );
    expect(cards()[0].textContent).toContain('Source attached: https://example.in/fir');
    // One card open at a time; a suggestion without a note says it is only a suggestion.
    fireEvent.click(within(cards()[1]).getByRole('button', { expanded: false }));
    expect(cards()[0].querySelector('.ws-citation__details')).toBeNull();
    expect(cards()[1].textContent).toContain('CrPC 439 (Special powers of High Court');
    expect(cards()[1].textContent).toContain('No source attached — mapped only');
    fireEvent.click(within(cards()[1]).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(toastText()).toBe('success: Citation removed'));
    expect(cards()).toHaveLength(2);
  });

  it('says a suggested mapping without a note is not a verification', async () => {
    repo.list('matter-rao', 'citations').push({
      id: 'c1',
      section: 'S. 155',
      act: 'Code of Criminal Procedure',
      status: 'mapping-suggested',
      equivalent: 'S. 174 BNSS',
    });
    renderView(LiveCitator);
    await waitFor(() => expect(cards()).toHaveLength(1));
    fireEvent.click(within(cards()[0]).getByRole('button', { expanded: false }));
    expect(cards()[0].textContent).toContain(
      'Transition Note: This is a reference-table suggestion, not authoritative verification. Check the official statute and effective date before use.',
    );
  });

  it('reads stored citations against the correspondence, with the FIR date and the official text', async () => {
    repo.list('matter-rao', 'chronology').push({ id: 'e1', event: 'FIR registered', date: '2024-03-02' });
    repo.list('matter-rao', 'citations').push(
      {
        id: 'c1',
        section: 'S. 324',
        act: 'Indian Penal Code',
        status: 'mapping-suggested',
        equivalent: 'S. 115(2) BNS',
      },
      {
        id: 'c2',
        section: 'S. 163',
        act: 'Code of Criminal Procedure',
        status: 'mapping-suggested',
        equivalent: 'S. 182 BNSS',
      },
      { id: 'c3', section: 'S. 999', act: 'Indian Penal Code', status: 'unverified', equivalent: '' },
    );
    renderView(LiveCitator);
    await waitFor(() => expect(cards()).toHaveLength(3));
    const open = (index: number) => {
      fireEvent.click(within(cards()[index]).getByRole('button', { expanded: false }));
      return cards()[index].textContent ?? '';
    };
    const changed = open(0);
    expect(changed).toContain('Stored earlier as S. 115(2) BNS; the correspondence table gives S. 118(1) BNS.');
    expect(changed).toContain('merged Merged into a wider section of the new code');
    expect(changed).toContain('FIR dated 02 Mar 2024, before 1 July 2024: the offence falls under the IPC.');
    expect(changed).toContain('Check against the official text of the Bharatiya Nyaya Sanhita, 2023 on India Code');
    expect(open(1)).toContain('mapping uncertain — check the official text');
    expect(open(2)).toContain('No mapping on record — check the official text');
  });

  it('marks a citation verified with who checked it, by the host clock, and withdraws the mark', async () => {
    repo.list('matter-rao', 'citations').push(
      {
        id: 'c1',
        section: 'S. 302',
        act: 'Indian Penal Code',
        status: 'mapping-suggested',
        equivalent: 'S. 103(1) BNS',
      },
      { id: 'c2', section: 'S. 103', act: 'Bharatiya Nyaya Sanhita', status: 'unverified', equivalent: '' },
      // Marked verified by an earlier version, which kept neither who nor when.
      { id: 'c3', section: 'S. 482', act: 'Code of Criminal Procedure', status: 'verified', equivalent: 'S. 528 BNSS' },
    );
    renderView(LiveCitator);
    await waitFor(() => expect(cards()).toHaveLength(3));
    const badge = (index: number) => cards()[index].querySelector('.ws-citation__badge')!.textContent;
    const open = (index: number) => fireEvent.click(within(cards()[index]).getByRole('button', { expanded: false }));

    open(2);
    expect(cards()[2].textContent).toContain('Verified; who checked it and when were not recorded');

    open(0);
    fireEvent.click(within(cards()[0]).getByRole('button', { name: 'Mark verified' }));
    const confirm = within(cards()[0]).getByRole('form', { name: 'Mark verified' });
    const name = within(confirm).getByLabelText('CHECKED BY');
    expect(document.activeElement).toBe(name);
    // Nothing is sent without a name.
    fireEvent.change(name, { target: { value: '   ' } });
    fireEvent.click(within(confirm).getByRole('button', { name: 'Confirm verified' }));
    expect(toastText()).toBe('error: Enter the name of the person who checked the citation');
    expect(sentOf(repo, 'citationSetVerification')).toHaveLength(0);
    // Cancel closes the confirmation and changes nothing.
    fireEvent.click(within(confirm).getByRole('button', { name: 'Cancel' }));
    expect(within(cards()[0]).queryByRole('form', { name: 'Mark verified' })).toBeNull();
    expect(badge(0)).toBe('Unverified · mapping suggested');

    fireEvent.click(within(cards()[0]).getByRole('button', { name: 'Mark verified' }));
    fireEvent.change(within(cards()[0]).getByLabelText('CHECKED BY'), { target: { value: ' Asha Menon ' } });
    fireEvent.click(within(cards()[0]).getByRole('button', { name: 'Confirm verified' }));
    await waitFor(() => expect(cards()[0].textContent).toContain('Verified by Asha Menon on 17 Dec 2026'));
    expect(badge(0)).toBe('Verified');
    expect(toastText()).toBe('success: Citation marked verified by Asha Menon');
    // The page sends who; the time is the host's alone.
    expect(sentOf(repo, 'citationSetVerification').map((envelope) => envelope.payload)).toEqual([
      { type: 'citationSetVerification', id: 'c1', matter_id: 'matter-rao', verified: true, verified_by: 'Asha Menon' },
    ]);

    // Withdrawn: a citation with a suggested equivalent goes back to a suggestion, one without to unverified.
    fireEvent.click(within(cards()[0]).getByRole('button', { name: 'Mark unverified' }));
    await waitFor(() => expect(badge(0)).toBe('Unverified · mapping suggested'));
    expect(cards()[0].textContent).not.toContain('Verified by');
    expect(repo.list('matter-rao', 'citations')[0]).toMatchObject({ verifiedBy: null, verifiedAt: null });
    open(1);
    fireEvent.click(within(cards()[1]).getByRole('button', { name: 'Mark verified' }));
    fireEvent.change(within(cards()[1]).getByLabelText('CHECKED BY'), { target: { value: 'Asha Menon' } });
    fireEvent.click(within(cards()[1]).getByRole('button', { name: 'Confirm verified' }));
    await waitFor(() => expect(badge(1)).toBe('Verified'));
    fireEvent.click(within(cards()[1]).getByRole('button', { name: 'Mark unverified' }));
    await waitFor(() => expect(badge(1)).toBe('Unverified'));
  });

  it('keeps the card as it was when the host refuses the mark', async () => {
    repo
      .list('matter-rao', 'citations')
      .push({ id: 'c1', section: 'S. 103', act: 'Bharatiya Nyaya Sanhita', status: 'unverified' });
    repo.on('citationSetVerification', () => {
      throw { code: 'NOT_FOUND', entity: 'citation' };
    });
    renderView(LiveCitator);
    await waitFor(() => expect(cards()).toHaveLength(1));
    fireEvent.click(within(cards()[0]).getByRole('button', { expanded: false }));
    fireEvent.click(within(cards()[0]).getByRole('button', { name: 'Mark verified' }));
    fireEvent.change(within(cards()[0]).getByLabelText('CHECKED BY'), { target: { value: 'Asha Menon' } });
    fireEvent.click(within(cards()[0]).getByRole('button', { name: 'Confirm verified' }));
    await waitFor(() => expect(toastText()).toMatch(/^error: /));
    expect(cards()[0].querySelector('.ws-citation__badge')!.textContent).toBe('Unverified');
    expect(within(cards()[0]).getByRole('form', { name: 'Mark verified' })).toBeTruthy();
  });
});

describe('the research notebook', { timeout: 20_000 }, () => {
  it('adds notes with their source, copies the memo and removes a note', async () => {
    renderView(ResearchPinboard);
    expect(await screen.findByText('No research notes yet.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Copy Memo' }).hasAttribute('disabled')).toBe(true);
    const form = screen.getByRole('form', { name: 'Add research note' });
    const source = within(form).getByLabelText('Source') as HTMLInputElement;
    expect(source.value).toBe('Manual Note');
    await waitFor(() =>
      expect(within(form).getByRole('button', { name: 'Add Note' }).hasAttribute('disabled')).toBe(false),
    );
    // A blank note does nothing.
    fireEvent.change(within(form).getByLabelText('Research note'), { target: { value: '   ' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Add Note' }));
    expect(sentOf(repo, 'researchNoteAdd')).toHaveLength(0);

    fireEvent.change(within(form).getByLabelText('Research note'), {
      target: { value: ' Bail is the rule, jail the exception. ' },
    });
    fireEvent.change(source, { target: { value: '  ' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Add Note' }));
    await waitFor(() => expect(toastText()).toBe('success: Research note added'));
    expect(source.value).toBe('Manual Note');
    fireEvent.change(within(form).getByLabelText('Research note'), { target: { value: 'Parity with co-accused.' } });
    fireEvent.change(source, { target: { value: 'Sessions order' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Add Note' }));
    await waitFor(() => expect(screen.getAllByText(/Parity with co-accused/)).toHaveLength(1));
    expect(sentOf(repo, 'researchNoteAdd')[0].payload).toMatchObject({
      content: 'Bail is the rule, jail the exception.',
      source: 'Manual Note',
    });

    fireEvent.click(screen.getByRole('button', { name: 'Copy Memo' }));
    await waitFor(() => expect(toastText()).toBe('success: Research memo copied'));
    expect(clipboard[0]).toBe(
      'RESEARCH MEMO\nMATTER: State v. Rao\n\n1. [Manual Note]\nBail is the rule, jail the exception.\n\n2. [Sessions order]\nParity with co-accused.',
    );

    const notes = screen.getByRole('list', { name: 'Research notes' });
    fireEvent.click(within(notes).getAllByRole('button', { name: 'Remove' })[0]);
    await waitFor(() =>
      expect(within(screen.getByRole('list', { name: 'Research notes' })).getAllByRole('listitem')).toHaveLength(1),
    );
    expect(repo.list('matter-rao', 'researchNotes')).toHaveLength(1);
  });
});
