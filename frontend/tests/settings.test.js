import { describe, expect, it, vi } from 'vitest'
import * as bridge from './fake-bridge.js'
import { click, loggedWith, makeDevice, mountMonitor } from './helpers.js'

vi.mock('../src/bridge.js', () => import('./fake-bridge.js'))

const STORED = { battery_threshold: 30, power_action: 'none', enable_notifications: true, auto_start_enabled: false }

async function openPanel(stored = {}, autostart = false) {
  bridge.answerCommand('get_power_settings', () => ({ ...STORED, ...stored }))
  bridge.answerCommand('is_autostart_enabled', () => autostart)
  bridge.answerCommand('get_ups_devices', () => [makeDevice()])
  const w = await mountMonitor()
  await w.get('.settings-button').trigger('click')
  bridge.calls.length = 0
  return w
}

// The browser's own dialogs, which happy-dom leaves out.
function stubDialog(name, impl) {
  const fake = vi.fn(impl)
  vi.stubGlobal(name, fake)
  return fake
}

const saveButton = (w) => w.get('.save-button')
const messages = () => bridge.calls.filter((c) => c.kind === 'message').map((c) => [c.text, c.options])
const saveCalls = () => bridge.commandCalls().map((c) => [c.cmd, c.args])


describe('panel layout', () => {
  it('has its header, three rows and two buttons', async () => {
    const w = await openPanel()
    const panel = w.get('.settings-panel')
    expect(panel.get('.modal-header h3').text()).toBe('⚙️ 系统设置')
    expect(panel.findAll('.setting-row .row-label').map((l) => l.text())).toEqual([
      '电量阈值 (30-90%):',
      '低电量动作:',
      '开机启动:',
    ])
    const field = panel.get('#batteryThreshold')
    expect([field.attributes('type'), field.attributes('min'), field.attributes('max')]).toEqual(['number', '30', '90'])
    expect(panel.findAll('#powerAction option').map((o) => [o.attributes('value'), o.text()])).toEqual([
      ['none', '无动作'],
      ['sleep', '睡眠'],
      ['shutdown', '关机'],
    ])
    expect(panel.get('.checkbox-label').text()).toBe('开机自动启动')
    expect(panel.findAll('.settings-actions button').map((b) => b.text())).toEqual(['保存设置', '重置默认'])
  })

  it('shows the loaded values', async () => {
    const w = await openPanel({ battery_threshold: 45, power_action: 'sleep' }, true)
    expect(w.get('#batteryThreshold').element.value).toBe('45')
    expect(w.get('#powerAction').element.value).toBe('sleep')
    expect(w.get('#autoStartEnabled').element.checked).toBe(true)
  })

  it.each([
    ['the close button', '.settings-panel .close-button', false],
    ['the backdrop', '.settings-overlay', false],
    ['inside the panel', '.settings-panel .modal-body', true],
  ])('a click on %s', async (_name, selector, staysOpen) => {
    const w = await openPanel()
    await w.get(selector).trigger('click')
    expect(w.find('.settings-panel').exists()).toBe(staysOpen)
    expect(w.find('.detail-panel').exists()).toBe(false)
  })

  it('keeps edited values after closing without saving, and reads nothing again on opening', async () => {
    const w = await openPanel()
    await w.get('#batteryThreshold').setValue('55')
    await w.get('#powerAction').setValue('shutdown')
    await w.get('.settings-panel .close-button').trigger('click')
    await w.get('.settings-button').trigger('click')
    expect(w.get('#batteryThreshold').element.value).toBe('55')
    expect(w.get('#powerAction').element.value).toBe('shutdown')
    expect(bridge.calls).toEqual([])
  })
})

describe('form checks', () => {
  it.each([
    ['29', 29, '电量阈值不能低于30%'],
    ['91', 91, '电量阈值不能高于90%'],
    ['30', 30, null],
    ['90', 90, null],
    ['45.5', 45.5, null],
    ['', '', '电量阈值不能低于30%'],
  ])('threshold typed as %j', async (typed, held, error) => {
    const w = await openPanel()
    await w.get('#batteryThreshold').setValue(typed)
    expect(w.vm.settingsForm.batteryThreshold).toBe(held)
    const line = w.find('.threshold-error')
    expect(line.exists() ? line.text() : null).toBe(error)
    expect(w.get('#batteryThreshold').classes('input-error')).toBe(error !== null)
    expect(saveButton(w).element.disabled).toBe(error !== null)
    expect(saveButton(w).attributes('title')).toBe(error === null ? '保存设置' : '请先修正输入错误')
  })

  it.each([
    [{ battery_threshold: 'abc' }, '请输入有效的数字', null],
    [{ battery_threshold: 95 }, '电量阈值不能高于90%', null],
    [{ battery_threshold: 10 }, '电量阈值不能低于30%', null],
    [{ power_action: 'hibernate' }, null, '请选择有效的电源动作'],
    [{ power_action: 'Sleep' }, null, '请选择有效的电源动作'],
  ])('loaded %j', async (stored, thresholdError, actionError) => {
    const w = await openPanel(stored)
    expect(w.vm.thresholdError).toBe(thresholdError)
    expect(w.vm.actionError).toBe(actionError)
    expect(w.vm.isFormValid).toBe(false)
    expect(saveButton(w).element.disabled).toBe(true)
    const line = w.find('.action-error')
    expect(line.exists() ? line.text() : null).toBe(actionError)
    expect(w.get('#powerAction').classes('input-error')).toBe(actionError !== null)
  })

  it('an unknown loaded action leaves the list unselected until an option is chosen', async () => {
    const w = await openPanel({ power_action: 'hibernate' })
    expect(w.get('#powerAction').element.selectedIndex).toBe(-1)
    await w.get('#powerAction').setValue('sleep')
    expect(w.vm.actionError).toBeNull()
    expect(saveButton(w).element.disabled).toBe(false)
  })
})

describe('submitSettings', () => {
  it('saves, switches login start off and closes without a dialog', async () => {
    const w = await openPanel({ battery_threshold: 40, power_action: 'sleep' })
    await click(w, '.save-button')
    expect(saveCalls()).toEqual([
      ['update_power_settings', { batteryThreshold: 40, powerAction: 'sleep', enableNotifications: true, autoStartEnabled: false }],
      ['disable_autostart', undefined],
    ])
    expect(messages()).toEqual([])
    expect(w.find('.settings-panel').exists()).toBe(false)
    expect(loggedWith('log', '✅ 基本设置保存成功')).toEqual([[]])
    expect(loggedWith('log', '✅ 开机启动结果:')).toEqual([['开机启动已禁用']])
    expect(loggedWith('log', '✅ 所有设置保存成功')).toEqual([[]])
  })

  it('switches login start on when the box is ticked', async () => {
    const w = await openPanel()
    await w.get('#autoStartEnabled').setValue(true)
    await click(w, '.save-button')
    expect(saveCalls()).toEqual([
      ['update_power_settings', { batteryThreshold: 30, powerAction: 'none', enableNotifications: true, autoStartEnabled: true }],
      ['enable_autostart', undefined],
    ])
  })

  it('always sends notifications on, and the form keeps its loaded value', async () => {
    const w = await openPanel({ enable_notifications: false })
    await click(w, '.save-button')
    expect(saveCalls()[0][1].enableNotifications).toBe(true)
    expect(w.vm.settingsForm.enableNotifications).toBe(false)
  })

  it('a refused basic save still switches login start, keeps the panel open and shows the reason', async () => {
    const refusal = 'invalid args `batteryThreshold` for command `update_power_settings`: invalid type: floating point `45.5`, expected u8'
    bridge.failCommand('update_power_settings', refusal)
    const w = await openPanel()
    await w.get('#batteryThreshold').setValue('45.5')
    await click(w, '.save-button')
    expect(saveCalls()).toEqual([
      ['update_power_settings', { batteryThreshold: 45.5, powerAction: 'none', enableNotifications: true, autoStartEnabled: false }],
      ['disable_autostart', undefined],
    ])
    expect(messages()).toEqual([[`❌ 设置保存失败：\n基本设置保存失败: ${refusal}`, { title: '保存失败', kind: 'error' }]])
    expect(w.find('.settings-panel').exists()).toBe(true)
    expect(w.get('#batteryThreshold').element.value).toBe('45.5')
    expect(loggedWith('error', '❌ 基本设置保存失败:')).toEqual([[refusal]])
    expect(loggedWith('error', '❌ 设置保存失败')).toEqual([[]])
  })

  it('both failing lists both lines', async () => {
    bridge.failCommand('update_power_settings', '写入配置文件失败: disk full')
    bridge.failCommand('disable_autostart', '禁用开机启动失败: denied')
    const w = await openPanel()
    await click(w, '.save-button')
    expect(messages()).toEqual([
      ['❌ 设置保存失败：\n基本设置保存失败: 写入配置文件失败: disk full\n开机启动设置失败: 禁用开机启动失败: denied', { title: '保存失败', kind: 'error' }],
    ])
    expect(w.find('.settings-panel').exists()).toBe(true)
  })

  it('a login-start failure after a good save warns, then closes the panel', async () => {
    bridge.failCommand('enable_autostart', '启用开机启动失败: access denied')
    const w = await openPanel({}, true)
    bridge.hold()
    const run = w.vm.submitSettings()
    await bridge.releaseOne() // update_power_settings
    await bridge.releaseOne() // enable_autostart
    expect(messages()).toEqual([
      ['⚠️ 基本设置已保存，但遇到以下问题：\n开机启动设置失败: 启用开机启动失败: access denied', { title: '部分保存成功', kind: 'warning' }],
    ])
    // The panel waits for the dialog to close.
    expect(w.vm.showSettings).toBe(true)
    expect(loggedWith('log', '⚠️ 部分设置保存成功，存在问题')).toEqual([])
    await bridge.releaseOne() // the dialog
    await run
    expect(w.vm.showSettings).toBe(false)
    expect(loggedWith('log', '⚠️ 部分设置保存成功，存在问题')).toEqual([[]])
    expect(loggedWith('error', '设置开机启动失败:')).toEqual([['启用开机启动失败: access denied']])
  })

  it.each([
    ['disable_autostart', false, '禁用开机启动失败: 系统找不到指定的文件。 (os error 2)'],
    ['disable_autostart', false, '开机启动项不存在，已确保禁用状态'],
    ['disable_autostart', false, 'entry 已确保禁用状态'],
    ['enable_autostart', true, '开机启动已经是启用状态'],
    ['disable_autostart', false, '开机启动已经是禁用状态'],
  ])('%s failing with %j counts as done', async (cmd, autostart, reason) => {
    bridge.failCommand(cmd, reason)
    const w = await openPanel({}, autostart)
    await click(w, '.save-button')
    expect(saveCalls().map((c) => c[0])).toEqual(['update_power_settings', cmd])
    expect(messages()).toEqual([])
    expect(w.find('.settings-panel').exists()).toBe(false)
    expect(loggedWith('log', 'ℹ️ 开机启动项已处理')).toEqual([[]])
    expect(loggedWith('log', '✅ 所有设置保存成功')).toEqual([[]])
  })

  it('an invalid form sends nothing and lists what is wrong', async () => {
    const w = await openPanel({ battery_threshold: 20, power_action: 'hibernate' })
    await w.vm.submitSettings()
    expect(saveCalls()).toEqual([])
    expect(messages()).toEqual([
      ['❌ 输入验证失败：\n电量阈值: 电量阈值不能低于30%\n电源动作: 请选择有效的电源动作', { title: '输入错误', kind: 'error' }],
    ])
    expect(loggedWith('log', '前端验证失败，显示错误提示...')).toEqual([[]])
    expect(w.vm.showSettings).toBe(true)
  })

  it('a failed native dialog falls back to the browser alert with the same message', async () => {
    bridge.failCommand('update_power_settings', '电量阈值必须在30%-90%之间')
    bridge.failMessages('dialog.message not allowed')
    const alert = stubDialog('alert', () => {})
    const w = await openPanel()
    await click(w, '.save-button')
    expect(alert.mock.calls).toEqual([['❌ 设置保存失败：\n基本设置保存失败: 电量阈值必须在30%-90%之间']])
    expect(loggedWith('error', '对话框API调用失败:')).toEqual([['dialog.message not allowed']])
    expect(w.vm.showSettings).toBe(true)
  })

  it('an unexpected failure while reporting is logged and shown', async () => {
    bridge.failCommand('update_power_settings', 'nope')
    bridge.failMessages('no dialogs')
    const alert = stubDialog('alert', () => {})
    alert.mockImplementationOnce(() => {
        throw new Error('alert blocked')
      })
    const w = await openPanel()
    await w.vm.submitSettings()
    expect(loggedWith('error', '保存设置时发生意外错误:').map((a) => a[0].message)).toEqual(['alert blocked'])
    expect(messages().at(-1)).toEqual(['❌ 保存设置时发生意外错误: alert blocked', { title: '意外错误', kind: 'error' }])
    expect(alert.mock.calls.at(-1)).toEqual(['❌ 保存设置时发生意外错误: alert blocked'])
  })

  it('an event handled while a save waits changes the view', async () => {
    const w = await openPanel()
    bridge.hold()
    const run = w.vm.submitSettings()
    await bridge.emit('ups-devices-updated', [])
    expect(w.find('.empty-state').exists()).toBe(true)
    await bridge.releaseOne()
    await bridge.releaseOne()
    await run
    expect(w.vm.showSettings).toBe(false)
  })
})

describe('resetSettings', () => {
  const QUESTION = '🔄 确定要重置为默认设置吗？\n这将清除您当前的所有自定义设置。'

  it('answered yes, sets the defaults and saves them with login start off', async () => {
    const w = await openPanel({ battery_threshold: 60, power_action: 'shutdown', enable_notifications: false }, true)
    bridge.answerAsk(true)
    await click(w, '.reset-button')
    expect(bridge.calls.filter((c) => c.kind === 'ask')).toEqual([
      { kind: 'ask', text: QUESTION, options: { title: '确认重置', kind: 'warning' } },
    ])
    expect(saveCalls()).toEqual([
      ['update_power_settings', { batteryThreshold: 30, powerAction: 'none', enableNotifications: true, autoStartEnabled: false }],
      ['disable_autostart', undefined],
    ])
    expect({ ...w.vm.settingsForm }).toEqual({ batteryThreshold: 30, powerAction: 'none', enableNotifications: true, autoStartEnabled: false })
    expect(w.vm.showSettings).toBe(false)
  })

  it('answered no, changes nothing and sends nothing', async () => {
    const w = await openPanel({ battery_threshold: 60, power_action: 'shutdown' }, true)
    bridge.answerAsk(false)
    await click(w, '.reset-button')
    expect(saveCalls()).toEqual([])
    expect({ ...w.vm.settingsForm }).toEqual({ batteryThreshold: 60, powerAction: 'shutdown', enableNotifications: true, autoStartEnabled: true })
    expect(w.vm.showSettings).toBe(true)
  })

  it.each([
    [true, 2],
    [false, 0],
  ])('a failed native ask falls back to the browser confirm (answered %s)', async (answer, sent) => {
    bridge.failAsk('dialog.ask not allowed')
    const confirm = stubDialog('confirm', () => answer)
    const w = await openPanel({ battery_threshold: 60 })
    await click(w, '.reset-button')
    expect(confirm.mock.calls).toEqual([[QUESTION]])
    expect(loggedWith('error', '原生对话框调用失败，回退到浏览器confirm:')).toEqual([['dialog.ask not allowed']])
    expect(saveCalls()).toHaveLength(sent)
  })
})
