// Signing out from the shell or the settings drawer: the sign-in state's own sign-out, its
// failure said in the toast.
import type { ToastType } from '../matter/matterStore';

export const SIGN_OUT_FAILED = 'Unable to sign out. Please try again.';

export async function signOutWithToast(
  signOut: () => Promise<void>,
  showToast: (message: string, type?: ToastType) => void,
) {
  try {
    await signOut();
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    showToast(message || SIGN_OUT_FAILED, 'error');
  }
}
