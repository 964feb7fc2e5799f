// Saving and printing the collage. The existence checks go to the back end as they are (a
// failed check counts as a taken name), and the renderer creates the file only when no file is
// there: a file that appeared after the checks is refused by it, never replaced.
import { checkSave, folderOf, freeMontageName, isAlreadyExistsError, montageNumber, montagePath, type ExistsCheck } from './naming'
import { formatOf, printParams, renderParams, type MontageParams, type RenderInput } from './params'

export interface SaveDeps {
  exists: ExistsCheck
  render: (params: MontageParams) => Promise<unknown>
  t: (key: string) => string
}

/** What the dialog shows first: the first file's folder and the first free name for the format. */
export async function proposeSave(firstFilePath: string, format: number, exists: ExistsCheck): Promise<{ folder: string; name: string }> {
  const folder = folderOf(firstFilePath)
  return { folder, name: folder ? await freeMontageName(folder, formatOf(format).ext, exists) : 'montage_1' }
}

export type SaveResult =
  | { ok: true; filePath: string }
  /** `name`: a new proposal when the chosen name turned out taken. */
  | { ok: false; error: string; name?: string }

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e))

export async function saveMontage(input: RenderInput, folder: string, name: string, d: SaveDeps): Promise<SaveResult> {
  const ext = formatOf(input.format).ext
  const taken = async () => ({
    ok: false as const,
    error: d.t('msgbox.montage.file_exists'),
    name: await freeMontageName(folder, ext, d.exists, montageNumber(name) + 1),
  })
  switch (await checkSave(folder, name, ext, d.exists)) {
    case 'folder_required': return { ok: false, error: d.t('msgbox.montage.folder_required') }
    case 'name_invalid': return { ok: false, error: d.t('msgbox.input.file_name_invalid') }
    case 'exists': return taken()
  }
  const filePath = montagePath(folder, name, ext)
  try {
    await d.render(renderParams(input, filePath))
  } catch (e) {
    if (isAlreadyExistsError(e)) return taken()
    return { ok: false, error: `${d.t('msgbox.montage.save_failed')} ${errorText(e)}` }
  }
  return { ok: true, filePath }
}

/** The page as a PNG data URL for printing. */
export async function printablePage(input: RenderInput, render: SaveDeps['render']): Promise<string> {
  const b64 = await render(printParams(input))
  if (typeof b64 !== 'string' || !b64) throw new Error('No print image')
  return `data:image/png;base64,${b64}`
}

export const printOrientation = (page: { width: number; height: number }) => (page.width > page.height ? 'landscape' : 'portrait')
