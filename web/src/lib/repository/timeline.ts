// A matter's timeline: chronology entries, statute citations and deadlines, and the issues and
// parties the lawyer tracks in it.

import { RepositoryClientBase, type MatterScope } from './base';
import { anyBlank, refuse } from './checks';
import type { CommandResult, QueryResult } from './transport';

export interface ChronologyInput {
  id: string;
  documentId?: string | null;
  date: string;
  event: string;
  sourceReference?: string;
  [member: string]: unknown;
}

export interface CitationInput {
  id: string;
  legalPropositionId?: string | null;
  documentId?: string | null;
  sourceSnapshotId?: string | null;
  section: string;
  act: string;
  status: string;
  equivalent?: string;
  changeNote?: string;
  sourceReference?: string;
  [member: string]: unknown;
}

/** What the host stored: the status, who verified the citation and when (UTC), or nulls. */
export interface CitationVerification {
  id: string;
  status: string;
  verifiedBy: string | null;
  verifiedAt: string | null;
}

export interface DeadlineInput {
  id: string;
  label: string;
  date: string;
  /** Sent as `deadlineType`. */
  type?: string;
  notified?: boolean;
  [member: string]: unknown;
}

export interface IssueInput {
  id: string;
  title: string;
  description?: string;
  /** "candidate" unless given: an issue taken from a proposal still awaits the lawyer's framing. */
  status?: string;
}

export const PARTY_ROLES = ['Petitioner', 'Respondent', 'Accused', 'Complainant', 'Other'] as const;
export type PartyRole = (typeof PARTY_ROLES)[number];

export interface PartyInput {
  id: string;
  name: string;
  /** "Other" unless given. */
  role?: PartyRole;
  contactInfo?: string | null;
}

export class TimelineClient extends RepositoryClientBase {
  /** The chronology, the citations and the deadlines, asked for together. */
  async load(matterId: string): Promise<[QueryResult, QueryResult, QueryResult]> {
    return Promise.all([
      this.query('chronologyList', { matterId }),
      this.query('citationList', { matterId }),
      this.query('deadlineList', { matterId }),
    ]);
  }

  /** The deadlines of every matter between two calendar days (YYYY-MM-DD), both included. */
  async agenda(fromDate: string, toDate: string): Promise<QueryResult> {
    return this.query('deadlineAgenda', { fromDate, toDate });
  }

  async saveChronology(scope: MatterScope, entry: ChronologyInput, update = false): Promise<CommandResult> {
    if (anyBlank(entry.id, entry.date, entry.event)) refuse('Chronology id, date, and event are required');
    return this.inMatter(update ? 'chronologyUpdate' : 'chronologyAdd', scope, {
      matterId: scope.matterId,
      id: entry.id,
      documentId: entry.documentId,
      date: entry.date,
      event: entry.event,
      sourceReference: entry.sourceReference ?? '',
    });
  }

  async listIssues(matterId: string): Promise<QueryResult> {
    return this.query('issueList', { matterId });
  }

  async addIssue(scope: MatterScope, issue: IssueInput): Promise<CommandResult> {
    if (anyBlank(issue.id, issue.title)) refuse('Issue id and title are required');
    return this.inMatter('issueCreate', scope, {
      id: issue.id,
      matterId: scope.matterId,
      title: issue.title,
      description: issue.description ?? '',
      status: issue.status ?? 'candidate',
      parentIssueId: null,
    });
  }

  async listParties(matterId: string): Promise<QueryResult> {
    return this.query('partyList', { matterId });
  }

  async addParty(scope: MatterScope, party: PartyInput): Promise<CommandResult> {
    if (anyBlank(party.id, party.name)) refuse('Party id and name are required');
    return this.inMatter('partyAdd', scope, {
      id: party.id,
      matterId: scope.matterId,
      name: party.name,
      role: party.role ?? 'Other',
      contactInfo: party.contactInfo ?? null,
    });
  }

  async removeChronology(scope: MatterScope, entryId: string): Promise<CommandResult> {
    return this.inMatter('chronologyRemove', scope, { id: entryId, matterId: scope.matterId });
  }

  async clearChronology(scope: MatterScope): Promise<CommandResult> {
    return this.inMatter('chronologyClear', scope, { matterId: scope.matterId });
  }

  async addCitation(scope: MatterScope, citation: CitationInput): Promise<CommandResult> {
    if (anyBlank(citation.id, citation.section, citation.act)) {
      refuse('Citation id, section, and act are required');
    }
    return this.inMatter('citationAdd', scope, {
      matterId: scope.matterId,
      id: citation.id,
      legalPropositionId: citation.legalPropositionId,
      documentId: citation.documentId,
      sourceSnapshotId: citation.sourceSnapshotId,
      section: citation.section,
      act: citation.act,
      status: citation.status,
      equivalent: citation.equivalent ?? '',
      changeNote: citation.changeNote ?? '',
      sourceReference: citation.sourceReference ?? '',
    });
  }

  async removeCitation(scope: MatterScope, citationId: string): Promise<CommandResult> {
    return this.inMatter('citationRemove', scope, { id: citationId, matterId: scope.matterId });
  }

  /** Marks the citation verified by the named person, or withdraws the mark; the host records when. */
  async setCitationVerification(
    scope: MatterScope,
    citationId: string,
    verification: { verified: boolean; verifiedBy?: string },
  ): Promise<CommandResult<CitationVerification | null>> {
    if (anyBlank(citationId)) refuse('Citation id is required');
    if (verification.verified && anyBlank(verification.verifiedBy))
      refuse('Enter the name of the person who checked it');
    return this.inMatter<CitationVerification | null>('citationSetVerification', scope, {
      id: citationId,
      matterId: scope.matterId,
      verified: verification.verified,
      verifiedBy: verification.verified ? (verification.verifiedBy ?? '') : '',
    });
  }

  /** Brings a citation's suggested equivalent in line with the correspondence tables; it is a suggestion again. */
  async setCitationEquivalent(
    scope: MatterScope,
    citationId: string,
    change: { equivalent: string; changeNote: string },
  ): Promise<CommandResult> {
    if (anyBlank(citationId)) refuse('Citation id is required');
    return this.inMatter('citationSetEquivalent', scope, {
      id: citationId,
      matterId: scope.matterId,
      equivalent: change.equivalent,
      changeNote: change.changeNote,
    });
  }

  async saveDeadline(scope: MatterScope, deadline: DeadlineInput, update = false): Promise<CommandResult> {
    if (anyBlank(deadline.id, deadline.label, deadline.date)) {
      refuse('Deadline id, label, and date are required');
    }
    return this.inMatter(update ? 'deadlineUpdate' : 'deadlineAdd', scope, {
      id: deadline.id,
      matterId: scope.matterId,
      label: deadline.label,
      date: deadline.date,
      deadlineType: deadline.type,
      notified: deadline.notified ?? false,
    });
  }

  async removeDeadline(scope: MatterScope, deadlineId: string): Promise<CommandResult> {
    return this.inMatter('deadlineRemove', scope, { id: deadlineId, matterId: scope.matterId });
  }
}
