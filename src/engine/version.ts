// The program's version, used in file names and reports. Its one home is
// package.json; the native build reads the same field.
import packageInfo from '../../package.json' with { type: 'json' };

export const APP_VERSION: string = packageInfo.version;
