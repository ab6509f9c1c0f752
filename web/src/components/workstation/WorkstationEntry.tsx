// The workstation's chunk, loaded on demand once the user is signed in or works offline: the
// composition root with the workstation shell inside it.
import MatterIntelligenceComposition from './composition/MatterIntelligenceComposition';
import WorkstationShell from './shell/WorkstationShell';

export default function WorkstationEntry() {
  return (
    <MatterIntelligenceComposition>
      <WorkstationShell />
    </MatterIntelligenceComposition>
  );
}
