// Workspace settings and a matter's manual knowledge graph.

import { RepositoryClientBase, type MatterScope, type WorkspaceScope } from './base';
import { anyBlank, refuse } from './checks';
import type { CommandResult, QueryResult } from './transport';

export const MAX_SETTING_VALUE_LENGTH = 10_000;

export interface GraphNodeInput {
  id: string;
  nodeType: string;
  label: string;
  x: number;
  y: number;
  summary?: string;
  details?: string;
  [member: string]: unknown;
}

export interface GraphEdgeInput {
  id: string;
  sourceNodeId: string;
  targetNodeId: string;
  relationshipType: string;
  label?: string;
  [member: string]: unknown;
}

export class SettingsGraphClient extends RepositoryClientBase {
  async listSettings(): Promise<QueryResult<{ key: string; value: string }>> {
    return this.query('settingList');
  }

  async getGraph(matterId: string): Promise<QueryResult> {
    return this.query('manualGraphList', { matterId });
  }

  async setSetting(scope: WorkspaceScope, key: string, value: string): Promise<CommandResult> {
    if (typeof value === 'string' && value.length > MAX_SETTING_VALUE_LENGTH) {
      refuse('Setting value is too large');
    }
    return this.inWorkspace('settingSet', scope, { key, value });
  }

  async addNode(scope: MatterScope, node: GraphNodeInput): Promise<CommandResult> {
    if (anyBlank(node.id, node.nodeType, node.label)) refuse('Graph node id, type, and label are required');
    if (!Number.isFinite(node.x) || !Number.isFinite(node.y)) refuse('Graph node position is invalid');
    return this.inMatter('manualGraphAddNode', scope, {
      matterId: scope.matterId,
      id: node.id,
      nodeType: node.nodeType,
      label: node.label,
      x: node.x,
      y: node.y,
      summary: node.summary ?? '',
      details: node.details ?? '',
    });
  }

  async addEdge(scope: MatterScope, edge: GraphEdgeInput): Promise<CommandResult> {
    if (anyBlank(edge.id, edge.sourceNodeId, edge.targetNodeId, edge.relationshipType)) {
      refuse('Graph edge identity is incomplete');
    }
    if (edge.sourceNodeId === edge.targetNodeId) refuse('Graph edge cannot reference itself');
    return this.inMatter('manualGraphAddEdge', scope, {
      matterId: scope.matterId,
      id: edge.id,
      sourceNodeId: edge.sourceNodeId,
      targetNodeId: edge.targetNodeId,
      relationshipType: edge.relationshipType,
      label: edge.label ?? '',
    });
  }
}
