// The citator's transition tables from the three predecessor codes to the 2023 codes, the act
// choices of its form, and the preparation of a citation to store. A match is only ever a
// suggestion: nothing here marks a citation verified.

/** Old section key, new section, and the table's change note where it has one. */
export type TransitionRow = readonly [oldSection: string, newSection: string, changeNote?: string];

const IPC_TO_BNS: readonly TransitionRow[] = [
  ['121', '147'],
  ['124A', '152', "Sedition renamed 'Acts endangering sovereignty'. Scope broadened."],
  ['171A', '169'],
  ['141', '189'],
  ['147', '191'],
  ['148', '191(2)'],
  ['149', '190'],
  ['166', '209'],
  ['167', '210'],
  ['171', '218'],
  ['420', '318(4)', 'Cheating and dishonestly inducing delivery of property.'],
  ['415', '318(1)'],
  ['417', '318(2)'],
  ['463', '336'],
  ['465', '338'],
  ['467', '340(2)'],
  ['468', '341'],
  ['471', '344'],
  ['299', '100'],
  ['300', '101'],
  ['302', '103', 'Punishment for murder; BNS section 101 defines murder, while section 103 provides punishment.'],
  ['304', '105'],
  ['304A', '106', 'Negligent act causing death. Medical negligence exception added in BNS proviso.'],
  ['304B', '80'],
  ['306', '108'],
  ['307', '109'],
  ['308', '110'],
  ['310', '111'],
  ['319', '114'],
  ['320', '114'],
  ['323', '115(2)'],
  ['324', '115(2)'],
  ['325', '115(2)'],
  ['326', '117'],
  ['326A', '118(1)', 'Acid attack: Minimum 10 years. BNS maintains same.'],
  ['326B', '118(2)'],
  ['354', '74'],
  ['354A', '75'],
  ['354B', '76'],
  ['354C', '77'],
  ['354D', '78'],
  ['363', '137(2)'],
  ['366', '139'],
  ['375', '63', 'Rape definition expanded to include oral sex acts explicitly.'],
  ['376', '64', 'General punishment for rape; repeat-offender punishment is addressed separately in BNS section 71.'],
  ['376A', '66'],
  ['376AB', '65(2)', 'Rape of girl under 12: Death penalty added in BNS.'],
  ['376B', '67'],
  ['376C', '68'],
  ['376D', '70(1)'],
  ['376DA', '70(2)'],
  ['376DB', '70(2)', 'Gang rape of under-18: Death penalty added.'],
  ['378', '303(1)'],
  ['379', '303(2)'],
  ['383', '308(1)'],
  ['384', '308(2)'],
  ['390', '309(1)'],
  ['392', '309(4)'],
  ['395', '310(1)'],
  ['396', '310(2)'],
  ['397', '310(3)'],
  ['425', '324(1)'],
  ['426', '324(2)'],
  ['405', '316(1)'],
  ['406', '316(2)'],
  ['408', '316(3)'],
  [
    '409',
    '316(5)',
    "BNS section 316(5) covers breach of trust by a public servant or by a banker, merchant, factor, broker, attorney or agent; verify the accused's pleaded capacity.",
  ],
  ['499', '356(1)'],
  ['500', '356(2)'],
  ['503', '351(1)'],
  ['504', '352'],
  ['506', '351(2)'],
  ['507', '351(3)'],
  ['120A', '61(1)'],
  ['120B', '61(2)'],
];

const CRPC_TO_BNSS: readonly TransitionRow[] = [
  ['436', '478', 'Bailable offences: Bail as of right. Identical.'],
  ['436A', '479', 'Bail after half sentence: Extended to undertrials.'],
  ['437', '480', 'Bail in non-bailable: Court discretion retained. BNSS adds video conferencing.'],
  ['438', '482', 'Direction for grant of bail to a person apprehending arrest.'],
  ['439', '483', 'Special powers of the High Court and Court of Session regarding bail.'],
  ['154', '173', 'Information in cognizable cases, including provision for information by electronic communication.'],
  ['155', '174'],
  ['156', '175'],
  ['157', '176'],
  ['161', '180', 'Witness statement: BNSS allows audio-video recording.'],
  ['162', '181'],
  ['163', '182'],
  ['164', '183', 'Confessional statement: BNSS adds mandatory electronic recording.'],
  ['165', '185'],
  [
    '173',
    '193',
    'Report of police officer on completion of investigation; do not confuse this mapping with default-bail custody periods.',
  ],
  ['190', '210'],
  ['197', '218'],
  ['200', '223'],
  ['204', '227'],
  ['207', '230'],
  ['61', '68'],
  ['70', '77'],
  ['73', '80'],
  ['91', '94'],
  ['93', '96'],
  ['94', '97'],
  ['100', '103', 'Search of premises: BNSS adds mandatory video recording.'],
  [
    '167',
    '187',
    'Police custody remains capped in aggregate but may be authorised in parts during the statutory initial period; verify the exact offence and custody timeline.',
  ],
  ['235', '258'],
  ['248', '271'],
  ['360', '395'],
  ['374', '415'],
  ['378', '419'],
  ['379', '420'],
  ['389', '430'],
  ['482', '528', 'Inherent powers of HC: Identical. Most important provision retained.'],
];

const IEA_TO_BSA: readonly TransitionRow[] = [
  ['3', '2'],
  ['17', '15'],
  ['24', '22'],
  ['25', '23', 'Confession to police: BSA retains inadmissibility rule.'],
  ['26', '24'],
  ['27', '25', 'Discovery statement: BSA retains. Critical in criminal trials.'],
  ['45', '39', 'Expert opinion: BSA explicitly includes electronic/digital experts.'],
  ['65A', '57', 'Electronic evidence: BSA completely rewrites — now Section 57-63.'],
  ['65B', '63', 'Electronic evidence certificate: BSA 63. Certificate requirements updated.'],
  ['101', '96'],
  ['102', '97'],
  ['103', '98'],
  ['106', '106', 'Special knowledge: Identical.'],
  ['113A', '117', 'Suicide within 7 years of marriage: BSA retains presumption.'],
  ['114A', '119', 'Rape — lack of consent presumed: BSA retains.'],
];

export type ActChoice = 'IPC' | 'CrPC' | 'IEA' | 'BNS' | 'BNSS' | 'BSA' | 'Constitution';

interface ActDefinition {
  key: ActChoice;
  label: string;
  /** The act's full title; the stored act leaves out its parenthesised abbreviation. */
  title: string;
  transition?: { code: 'BNS' | 'BNSS' | 'BSA'; rows: readonly TransitionRow[] };
}

const ACTS: readonly ActDefinition[] = [
  { key: 'IPC', label: 'IPC (Old)', title: 'Indian Penal Code (IPC)', transition: { code: 'BNS', rows: IPC_TO_BNS } },
  {
    key: 'CrPC',
    label: 'CrPC (Old)',
    title: 'Code of Criminal Procedure (CrPC)',
    transition: { code: 'BNSS', rows: CRPC_TO_BNSS },
  },
  { key: 'IEA', label: 'IEA (Old)', title: 'Indian Evidence Act (IEA)', transition: { code: 'BSA', rows: IEA_TO_BSA } },
  { key: 'BNS', label: 'BNS (New)', title: 'Bharatiya Nyaya Sanhita (BNS)' },
  { key: 'BNSS', label: 'BNSS (New)', title: 'Bharatiya Nagarik Suraksha Sanhita (BNSS)' },
  { key: 'BSA', label: 'BSA (New)', title: 'Bharatiya Sakshya Adhiniyam (BSA)' },
  { key: 'Constitution', label: 'Constitution', title: 'Constitution of India' },
];

/** The stored act: the title without everything from the first "(" to the last ")" and the blanks before it. */
export function storedActName(title: string): string {
  const open = title.indexOf('(');
  const close = title.lastIndexOf(')');
  if (open < 0 || close < open) return title.trim();
  return (title.slice(0, open).trimEnd() + title.slice(close + 1)).trim();
}

export const ACT_CHOICES: readonly { key: ActChoice; label: string; act: string }[] = ACTS.map((act) => ({
  key: act.key,
  label: act.label,
  act: storedActName(act.title),
}));

export const DEFAULT_ACT_CHOICE: ActChoice = 'IPC';

const TABLES = new Map(
  ACTS.filter((act) => act.transition).map((act) => [
    act.key,
    { code: act.transition!.code, rows: new Map(act.transition!.rows.map((row) => [row[0], row])) },
  ]),
);

/** The rows of an old code's table, in the table's order. */
export function transitionRows(choice: 'IPC' | 'CrPC' | 'IEA'): readonly TransitionRow[] {
  return ACTS.find((act) => act.key === choice)!.transition!.rows;
}

/** The typed section without a leading "s." or "section" (any letter case) and the blanks after it. */
export function sectionLookupKey(section: string): string {
  return section
    .trim()
    .replace(/^(?:section|s\.)\s*/i, '')
    .trim();
}

export interface PreparedCitation {
  section: string;
  act: string;
  status: 'unverified' | 'mapping-suggested';
  equivalent: string | null;
  changeNote?: string;
  sourceReference?: string;
}

export type PrepareAnswer = { ok: true; citation: PreparedCitation } | { ok: false; error: string };

/** The citation to store for a typed section, act choice and source; an old code's section is looked up exactly. */
export function prepareCitation({
  section,
  act,
  source,
}: {
  section: string;
  act: string;
  source?: string;
}): PrepareAnswer {
  const choice = ACTS.find((entry) => entry.key === act);
  if (!section.trim() || !choice) return { ok: false, error: 'Section and Act are required' };
  const key = sectionLookupKey(section);
  if (!key) return { ok: false, error: 'Section and Act are required' };
  const table = TABLES.get(choice.key);
  const row = table?.rows.get(key);
  const citation: PreparedCitation = {
    section: `S. ${key}`,
    act: storedActName(choice.title),
    status: row ? 'mapping-suggested' : 'unverified',
    equivalent: row && table ? `S. ${row[1]} ${table.code}` : null,
  };
  if (row?.[2]) citation.changeNote = row[2];
  const reference = (source ?? '').trim();
  if (reference) citation.sourceReference = reference;
  return { ok: true, citation };
}
