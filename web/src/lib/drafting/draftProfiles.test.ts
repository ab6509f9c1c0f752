import { normalizeDraftContent, sanitizeDraftHtml } from './draftHtml';
import {
  DOCUMENT_SETTINGS_FIELDS,
  DRAFTING_PROFILE_REGISTRY,
  PLACEHOLDER_COURT_NAME,
  defaultDocumentSettings,
  documentSettingsToday,
  documentSettingsWrites,
  draftMetadata,
  outlineForProfile,
  profileKeyFromMetadata,
  refreshDocumentSettings,
} from './draftProfiles';

describe('the profile registry', () => {
  it('holds the thirteen profiles in order, under version 2026.2', () => {
    expect(DRAFTING_PROFILE_REGISTRY.version).toBe('2026.2');
    expect(DRAFTING_PROFILE_REGISTRY.profiles.map((entry) => entry.key)).toEqual([
      'legal_notice',
      'bail_application',
      'plaint',
      'written_statement',
      'writ_petition',
      'section_138_notice',
      'section_138_complaint',
      'interim_application',
      'consumer_complaint',
      'affidavit',
      'rejoinder',
      'written_submissions',
      'commercial_agreement',
    ]);
    const withoutVerification = DRAFTING_PROFILE_REGISTRY.profiles.filter((entry) => !entry.verification);
    expect(withoutVerification.map((entry) => entry.key)).toEqual(['commercial_agreement']);
  });

  it.each(DRAFTING_PROFILE_REGISTRY.profiles.map((entry) => [entry.key, entry] as const))(
    'the outline of %s: a numbered heading and an empty paragraph per section, stable in the editor',
    (key, profile) => {
      const outline = outlineForProfile(key);
      expect(outline?.label).toBe(profile.label);
      const expected = profile.sections
        .map((section, index) => `<h2>${index + 1}. ${section}</h2><p><br></p>`)
        .join('');
      expect(outline?.html).toBe(expected);
      expect(sanitizeDraftHtml(expected)).toBe(expected);
      expect(normalizeDraftContent(expected)).toBe(expected);
    },
  );

  it('has no outline for "general" or an unknown key', () => {
    expect(outlineForProfile('general')).toBeNull();
    expect(outlineForProfile('nonsense')).toBeNull();
    expect(outlineForProfile(undefined)).toBeNull();
  });

  it('the legal notice outline has nine headings', () => {
    expect(outlineForProfile('legal_notice')?.html.match(/<h2>/g)).toHaveLength(9);
  });

  it('reads the profile key from metadata, else "general"', () => {
    expect(profileKeyFromMetadata({ legalDocumentType: 'plaint' })).toBe('plaint');
    expect(profileKeyFromMetadata({ legalDocumentType: 'toString' })).toBe('general');
    expect(profileKeyFromMetadata({ legalDocumentType: 7 })).toBe('general');
    expect(profileKeyFromMetadata(null)).toBe('general');
  });
});

describe('document settings', () => {
  const matter = {
    court: 'IN THE HIGH COURT OF DELHI',
    caseNumber: 'W.P.(C) 12/2026',
    client: 'Asha Rao',
    opposingParty: 'Union of India',
  };
  const settings = { lawyerName: 'Adv. K. Menon', barEnrollment: 'D/1/2020' };

  it('formats today as a two-digit en-IN day with the long month', () => {
    expect(documentSettingsToday(new Date(2026, 5, 5))).toBe('05 June 2026');
  });

  it('defaults from the matter and the settings', () => {
    const defaults = defaultDocumentSettings(matter, settings, '05 June 2026');
    expect(defaults).toEqual({
      documentType: 'pleading',
      pleading: {
        courtName: 'IN THE HIGH COURT OF DELHI',
        caseNumber: 'W.P.(C) 12/2026',
        petitioner: 'Asha Rao',
        respondent: 'Union of India',
        advocateName: 'Adv. K. Menon',
        advocateBar: 'D/1/2020',
      },
      advisory: { subject: '', date: '05 June 2026', clients: '', preparedBy: 'Adv. K. Menon' },
      commentary: { title: '', author: 'Adv. K. Menon', topic: '', date: '05 June 2026' },
      webinar: { title: '', host: 'Adv. K. Menon', audience: '', date: '05 June 2026' },
    });
    const bare = defaultDocumentSettings(null, null, 'today');
    expect(bare.pleading).toEqual({
      courtName: PLACEHOLDER_COURT_NAME,
      caseNumber: '',
      petitioner: '',
      respondent: '',
      advocateName: '',
      advocateBar: '',
    });
  });

  it('lists every format field with its label and placeholder', () => {
    expect(
      Object.fromEntries(
        Object.entries(DOCUMENT_SETTINGS_FIELDS).map(([format, fields]) => [format, fields.map((f) => f.field)]),
      ),
    ).toEqual({
      pleading: ['courtName', 'caseNumber', 'petitioner', 'respondent', 'advocateName', 'advocateBar'],
      advisory: ['subject', 'date', 'clients', 'preparedBy'],
      commentary: ['title', 'author', 'topic', 'date'],
      webinar: ['title', 'host', 'audience', 'date'],
    });
    expect(DOCUMENT_SETTINGS_FIELDS.webinar[1].placeholder.startsWith('e.g. Adv. ')).toBe(true);
  });

  it('takes new matter and settings values only where they are not empty', () => {
    const typed = defaultDocumentSettings(null, null, 'today');
    typed.pleading.courtName = 'Typed court';
    typed.pleading.respondent = 'Typed respondent';
    typed.advisory.preparedBy = 'Typed firm';
    const refreshed = refreshDocumentSettings(typed, { court: '  ', opposingParty: 'State' }, { lawyerName: 'Adv. N' });
    expect(refreshed.pleading.courtName).toBe('Typed court');
    expect(refreshed.pleading.respondent).toBe('State');
    expect(refreshed.pleading.advocateName).toBe('Adv. N');
    expect(refreshed.advisory.preparedBy).toBe('Adv. N');
    expect(refreshed.commentary.author).toBe('Adv. N');
    expect(refreshed.webinar.host).toBe('Adv. N');
    expect(refreshDocumentSettings(refreshed, {}, {})).toBe(refreshed);
  });

  it('writes only fields changed to a non-empty value that differs from the default', () => {
    const defaults = defaultDocumentSettings({ client: 'Asha Rao' }, { lawyerName: 'Adv. K. Menon' }, 'today');
    const untouched = structuredClone(defaults);
    expect(documentSettingsWrites(untouched, defaults)).toEqual({ matter: {}, appSettings: {} });

    const edited = structuredClone(defaults);
    edited.pleading.courtName = 'IN THE COURT OF THE DISTRICT JUDGE, SAKET';
    edited.pleading.petitioner = '';
    edited.pleading.caseNumber = '   ';
    edited.pleading.advocateName = 'Adv. K. Menon';
    edited.pleading.advocateBar = ' D/99/2021 ';
    expect(documentSettingsWrites(edited, defaults)).toEqual({
      matter: { court: 'IN THE COURT OF THE DISTRICT JUDGE, SAKET' },
      appSettings: { barEnrollment: 'D/99/2021' },
    });

    const placeholderTyped = structuredClone(defaultDocumentSettings({ court: 'Old court' }, {}, 'today'));
    placeholderTyped.pleading.courtName = PLACEHOLDER_COURT_NAME;
    expect(
      documentSettingsWrites(placeholderTyped, defaultDocumentSettings({ court: 'Old court' }, {}, 'today')).matter,
    ).toEqual({});

    for (const [format, field] of [
      ['advisory', 'preparedBy'],
      ['commentary', 'author'],
      ['webinar', 'host'],
    ] as const) {
      const other = structuredClone(defaults);
      other.documentType = format;
      other.pleading.courtName = 'ignored for this format';
      (other[format] as unknown as Record<string, string>)[field] = 'Adv. New Name';
      expect(documentSettingsWrites(other, defaults)).toEqual({
        matter: {},
        appSettings: { lawyerName: 'Adv. New Name' },
      });
    }
  });

  it('reports the profile and the export settings in the metadata', () => {
    const defaults = defaultDocumentSettings(null, { lawyerName: 'A' }, 'today');
    const metadata = draftMetadata({ source: 'pad', legalDocumentType: 'old' }, 'plaint', defaults);
    expect(metadata).toEqual({
      source: 'pad',
      legalDocumentType: 'plaint',
      exportSettings: {
        documentType: 'pleading',
        courtHeader: defaults.pleading,
        advisoryHeader: defaults.advisory,
        commentaryHeader: defaults.commentary,
        webinarHeader: defaults.webinar,
      },
    });
  });
});
