// Command wrappers of the explorer and the previews: the file operations and the loaders. Kept
// apart from ./commands.ts so that they are loaded with those views, not with the studio's frame.
import { invoke } from '../bridge'

export const createProjectFile = <T = unknown>(projectId: string, relativePath: string, content: string) =>
  invoke<T>('create_project_file', { projectId, relativePath, content })
export const createProjectFolder = <T = unknown>(projectId: string, relativePath: string) =>
  invoke<T>('create_project_folder', { projectId, relativePath })
export const renameProjectPath = <T = unknown>(projectId: string, oldRelativePath: string, newRelativePath: string) =>
  invoke<T>('rename_project_path', { projectId, oldRelativePath, newRelativePath })
export const moveProjectPath = <T = unknown>(
  projectId: string,
  sourceRelativePath: string,
  targetRelativePath: string,
) => invoke<T>('move_project_path', { projectId, sourceRelativePath, targetRelativePath })
export const deleteProjectPath = <T = unknown>(projectId: string, relativePath: string) =>
  invoke<T>('delete_project_path', { projectId, relativePath })
export const importProjectFiles = <T = unknown>(
  projectId: string,
  targetZone: string,
  sourcePaths: string[],
  targetDirectory?: string | null,
) => invoke<T>('import_project_files', { projectId, targetZone, sourcePaths, targetDirectory: targetDirectory ?? null })
export const openProjectFile = <T = unknown>(fileId: string) => invoke<T>('open_project_file', { fileId })
export const readProjectFileContent = <T = unknown>(fileId: string) =>
  invoke<T>('read_project_file_content', { fileId })
export const readProjectFileBase64 = <T = unknown>(fileId: string) => invoke<T>('read_project_file_base64', { fileId })
export const readProjectSpreadsheet = <T = unknown>(fileId: string) =>
  invoke<T>('read_project_spreadsheet', { fileId })
export const readProjectDocx = <T = unknown>(fileId: string) => invoke<T>('read_project_docx', { fileId })
export const readProjectPresentation = <T = unknown>(fileId: string) =>
  invoke<T>('read_project_presentation', { fileId })
export const exportProjectFileToPdf = <T = unknown>(projectId: string, relativePath: string) =>
  invoke<T>('export_project_file_to_pdf', { projectId, relativePath })
