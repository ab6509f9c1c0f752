// The controlled export: a one-time authorization of the editor's exact content for the approved
// current version, spent by the host, which writes the file itself.
import { consumeControlledExport, type BridgeResult } from '../../desktopBridge';
import { conflictRevision, isRevisionConflict } from '../../repository/transport';
import { textDigest } from '../protocol/canonicalJson';

/** The files the native renderer writes for an approved controlled version. */
export type ControlledExportFormat = 'controlled-html' | 'controlled-docx' | 'controlled-pdf';

export interface ControlledExportAuthorizer {
  authorizeControlledExport(
    scope: { matterId: string; matterRevision: number },
    request: {
      artefactId: string;
      artefactVersionId: string;
      contentHash: string;
      blockingLocalChecks: number;
      format: string;
      outputBytes?: Uint8Array;
    },
  ): Promise<{ revision: number; data?: unknown }>;
}

export interface ControlledExportInput {
  matter: { id: string; revision: number } | null | undefined;
  version: { id: string; artefactId: string } | null | undefined;
  /** The editor's current HTML, not the stored version's. */
  content: string;
  blockingLocalChecks: number;
  destinationPath: string;
  /** What the native side renders; the authorization covers this format only. */
  format?: ControlledExportFormat;
  /** Reads the matter's revision again after a conflict; else the conflict's own is used. */
  reloadRevision?: () => Promise<number | null>;
  /** Told the revision an accepted authorization leaves the matter at. */
  onRevision?: (revision: number) => void;
}

type Consume = (workspacePath: string, authorization: unknown, destinationPath: string) => Promise<BridgeResult>;

export class ControlledExportService {
  constructor(
    private readonly artefacts: ControlledExportAuthorizer,
    private readonly workspacePath: string,
    private readonly consume: Consume = consumeControlledExport,
  ) {}

  async execute(input: ControlledExportInput): Promise<BridgeResult> {
    const { matter, version } = input;
    if (!matter?.id || !version?.id || !version.artefactId) throw new Error('Controlled export version is unavailable');
    const contentHash = await textDigest(input.content);
    const authorize = (matterRevision: number) =>
      this.artefacts.authorizeControlledExport(
        { matterId: matter.id, matterRevision },
        {
          artefactId: version.artefactId,
          artefactVersionId: version.id,
          contentHash,
          blockingLocalChecks: input.blockingLocalChecks,
          format: input.format ?? 'controlled-html',
          outputBytes: new Uint8Array(0),
        },
      );
    let answer: Awaited<ReturnType<typeof authorize>>;
    try {
      answer = await authorize(matter.revision);
    } catch (error) {
      // Other work on the matter moved its revision on; an authorization changes nothing the
      // lawyer wrote, so it is asked again once on the revision read now.
      if (!isRevisionConflict(error)) throw error;
      const reloaded = (await input.reloadRevision?.().catch(() => null)) ?? conflictRevision(error);
      if (reloaded === null) throw error;
      answer = await authorize(reloaded);
    }
    if (typeof answer?.revision === 'number') input.onRevision?.(answer.revision);
    const authorized = answer?.data as { authorization?: unknown; unprinted?: unknown } | undefined;
    const consumed = await this.consume(this.workspacePath, authorized?.authorization, input.destinationPath);
    if (!consumed.ok) throw new Error(consumed.error ?? 'Controlled export failed');
    // What the rendered PDF could not print travels on with the written file's answer.
    if (Array.isArray(authorized?.unprinted))
      return { ...consumed, data: { ...(consumed.data as object | undefined), unprinted: authorized.unprinted } };
    return consumed;
  }
}
