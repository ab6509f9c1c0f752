// Applying a signed approval decision to a controlled candidate: asked of the approval authority
// for an exact request, or read from a receipt file. The native command checks the receipt again
// and decides promotion or decline atomically; the page refuses what it can see is wrong first.
import { APPROVAL_BOUND_MEMBERS, checkApprovalReceipt, checkApprovalRequest } from '../protocol/approvalChecks';
import type { Json } from './configuration';

export { checkApprovalReceipt, checkApprovalRequest };

export interface ApprovalScope {
  matterId: string;
  matterRevision: number;
}

export interface ApprovalApplier {
  approveControlledDraft(
    scope: ApprovalScope,
    approvalReceipt: Record<string, unknown>,
  ): Promise<{ revision: number; data?: unknown }>;
}

function fail(code: string): never {
  throw new Error(code);
}

const isObject = (value: unknown): value is Json =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

export class ControlledApprovalVerifier {
  constructor(
    private readonly authority: (request: Json) => Promise<Json>,
    private readonly artefacts: ApprovalApplier,
    private readonly verifier: { verify(receipt: unknown): Promise<boolean> },
    private readonly now: () => number = Date.now,
  ) {}

  private at(): string {
    return new Date(this.now()).toISOString();
  }

  async requestAndApply(scope: ApprovalScope, request: Json): Promise<{ receipt: Json; promotion: unknown }> {
    checkApprovalRequest(request, this.at());
    const receipt = await this.authority(request);
    const policy = isObject(request.separationPolicy) ? request.separationPolicy : {};
    if (
      !isObject(receipt) ||
      !APPROVAL_BOUND_MEMBERS.every((key) => receipt[key] === request[key]) ||
      receipt.role !== request.requiredReviewerRole ||
      receipt.selfApprovalAllowed !== policy.selfApprovalAllowed
    ) {
      fail('controlled_approval_response_binding_mismatch');
    }
    return this.apply(scope, receipt);
  }

  importAndApply(scope: ApprovalScope, receipt: Json): Promise<{ receipt: Json; promotion: unknown }> {
    return this.apply(scope, receipt);
  }

  private async apply(scope: ApprovalScope, receipt: Json): Promise<{ receipt: Json; promotion: unknown }> {
    await checkApprovalReceipt(receipt, this.at());
    if (receipt.matterReference !== scope.matterId) fail('controlled_approval_matter_mismatch');
    if (!(await this.verifier.verify(receipt).catch(() => false))) fail('controlled_approval_signature_untrusted');
    const promotion = await this.artefacts.approveControlledDraft(scope, receipt);
    return { receipt, promotion };
  }
}
