// Whether a browser suite can run here. A developer may skip one that cannot; the test
// command and CI may not, since a skipped suite would still pass.
import { accessSync, constants } from 'node:fs';

// otherMissing: what else the suite lacks, in words, or null.
export function skipUnless({ chromiumPath, serverBin, needsServer = false, otherMissing = null }) {
  let missing = null;
  if (!chromiumPath) missing = 'no chromium on PATH or in VELORIN_CHROMIUM';
  else if (needsServer && !serverBin) missing = 'VELORIN_SERVER_BIN is not set';
  else if (needsServer) {
    try {
      accessSync(serverBin, constants.X_OK);
    } catch {
      missing = `no server program at ${serverBin}`;
    }
  }
  missing ??= otherMissing;
  if (!missing) return false;
  const required = (process.env.CI || process.env.VELORIN_E2E_REQUIRED) && !process.env.VELORIN_E2E_ALLOW_SKIP;
  if (required) {
    console.error(`browser tests cannot run: ${missing} (VELORIN_E2E_ALLOW_SKIP=1 skips them)`);
    process.exit(1);
  }
  return missing;
}
