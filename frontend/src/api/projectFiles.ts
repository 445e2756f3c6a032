// Command wrappers of the explorer and the previews: the file operations and the loaders. Kept
// apart from ./commands.ts so that they are loaded with those views, not with the studio's frame.
// A file operation answers with the project's files after it.
import { invoke } from '../bridge'
import type { DocxPreview, PresentationPreview, ProjectFileRecord, SpreadsheetPreview } from './records'

export const createProjectFile = (projectId: string, relativePath: string, content: string) =>
  invoke<ProjectFileRecord[]>('create_project_file', { projectId, relativePath, content })
export const createProjectFolder = (projectId: string, relativePath: string) =>
  invoke<null>('create_project_folder', { projectId, relativePath })
export const renameProjectPath = (projectId: string, oldRelativePath: string, newRelativePath: string) =>
  invoke<ProjectFileRecord[]>('rename_project_path', { projectId, oldRelativePath, newRelativePath })
export const moveProjectPath = (projectId: string, sourceRelativePath: string, targetRelativePath: string) =>
  invoke<ProjectFileRecord[]>('move_project_path', { projectId, sourceRelativePath, targetRelativePath })
export const deleteProjectPath = (projectId: string, relativePath: string) =>
  invoke<ProjectFileRecord[]>('delete_project_path', { projectId, relativePath })
export const importProjectFiles = (
  projectId: string,
  targetZone: string,
  sourcePaths: string[],
  targetDirectory?: string | null,
) =>
  invoke<ProjectFileRecord[]>('import_project_files', {
    projectId,
    targetZone,
    sourcePaths,
    targetDirectory: targetDirectory ?? null,
  })
export const openProjectFile = (fileId: string) => invoke<null>('open_project_file', { fileId })
export const readProjectFileContent = (fileId: string) => invoke<string>('read_project_file_content', { fileId })
export const readProjectFileBase64 = (fileId: string) => invoke<string>('read_project_file_base64', { fileId })
export const readProjectSpreadsheet = (fileId: string) =>
  invoke<SpreadsheetPreview>('read_project_spreadsheet', { fileId })
export const readProjectDocx = (fileId: string) => invoke<DocxPreview>('read_project_docx', { fileId })
export const readProjectPresentation = (fileId: string) =>
  invoke<PresentationPreview>('read_project_presentation', { fileId })
/** The path of the PDF written. */
export const exportProjectFileToPdf = (projectId: string, relativePath: string) =>
  invoke<string>('export_project_file_to_pdf', { projectId, relativePath })
