// The controlled export: a one-time authorization of the editor's exact content for the approved
// current version, spent by the host, which writes the file itself.
import { consumeControlledExport, type BridgeResult } from '../../desktopBridge';
import { textDigest } from '../protocol/canonicalJson';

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
    const answer = await this.artefacts.authorizeControlledExport(
      { matterId: matter.id, matterRevision: matter.revision },
      {
        artefactId: version.artefactId,
        artefactVersionId: version.id,
        contentHash,
        blockingLocalChecks: input.blockingLocalChecks,
        format: 'controlled-html',
        outputBytes: new Uint8Array(0),
      },
    );
    const authorization = (answer?.data as { authorization?: unknown } | undefined)?.authorization;
    const consumed = await this.consume(this.workspacePath, authorization, input.destinationPath);
    if (!consumed.ok) throw new Error(consumed.error ?? 'Controlled export failed');
    return consumed;
  }
}
