// The buttons that open a task preparation in the artifact centre, from the Copilot's full
// layout and from the artifact centre itself. Only the tasks the AI setting offers are listed.
import { PREPARABLE_TASKS, preparationArtifact, type CopilotArtifact } from '../../../lib/copilot/artifactProjection';
import type { AiEntryPoint } from '../../../lib/aiFeatureSetting';
import { useAiFeatureSetting } from '../settings/useAiFeatureSetting';

const ENTRY_OF: Record<string, AiEntryPoint> = {
  intelligence: 'intelligence',
  'drafting.create': 'controlledDrafting',
};

export function PrepareTaskButtons(props: {
  conversationId: string;
  disabled?: boolean;
  onOpen: (artifact: CopilotArtifact) => void;
}) {
  const ai = useAiFeatureSetting();
  const tasks = PREPARABLE_TASKS.filter((task) => ai.shows(ENTRY_OF[task.intent] ?? 'copilot'));
  if (tasks.length === 0) return null;
  return (
    <div className="copilot-prepare" role="group" aria-label="Prepare a task">
      <span className="copilot-prepare__label">Prepare a task:</span>
      {tasks.map((task) => (
        <button
          key={task.intent}
          type="button"
          disabled={props.disabled}
          onClick={() => {
            const artifact = preparationArtifact(props.conversationId, task.intent);
            if (artifact) props.onOpen(artifact);
          }}
        >
          {task.label}
        </button>
      ))}
    </div>
  );
}
