-- The window manager (process 3) mounts the capture folder on the desktop,
-- takes a screenshot and an audio capture into it, prints what landed there
-- and asks the workstation to exit; without the folder it says so and exits.
_create_process_from_code("while true do flip() end", "idle", "/system/idle.lua")
local wm = _create_process_from_code([[
  _signal(65)
  if not fstat("/desktop/host") then
    printh("no capture folder")
    _signal(33)
    while true do flip() end
  end
  poke2(80, 0, 0, 32, 16, 1, 0, 0, 1)
  poke(96, string.byte("shot", 1, 4))
  poke(100, 0)
  _signal(21)
  _signal(16)
  flip()
  _signal(16)
  while not fstat("/desktop/host/shot.png") do flip() end
  printh("landed " .. table.concat(ls("/desktop/host"), ","))
  _signal(33)
  while true do flip() end]], "wm", "/system/wm.lua")
while true do
  _run_process_slice(wm, 0.9)
  flip()
end
