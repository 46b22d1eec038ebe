-- Notes played after silence from the root and from a process it runs,
-- with the instrument base (0x553C) at 0 and elsewhere, then an echo's tail
-- and a one-shot. Case i stops every channel once the checker has made
-- /stop<i>.txt ("stopped i"), so that nothing is left that could sound, and
-- plays once it has made /go<i>.txt ("played i"); a held note is released
-- once /release<i>.txt exists ("released i"). Each case plays on a channel
-- of its own, so that each is the first note of its channel.
local player = [==[
local cases = {
  -- pitch, base page, instrument, kind, channel
  {57, 0, 254, "held", 0},  -- at base 0, instrument 254 lies past the screen
  {62, 8, 3, "held", 1},
  {64, 0, 254, "held", 2},
  {69, 9, 5, "held", 3},
  {60, 10, 7, "echo", 4},
  {67, 11, 9, "oneshot", 5},
}

-- Node 0: a container at the note's volume; node 1: a sine oscillator
-- (row 0 of the default table in slot 0) at the note's pitch, its level
-- envelope 0's. "held" and "echo": full while held, nothing once released,
-- and "echo" repeats it every 200 delay units with feedback one half;
-- "oneshot": three steps of 4 ticks at full level, then nothing, held or not.
local function instrument(page, inst, kind)
  local a = (page << 16) + 0x10000 + inst * 512
  memset(a, 0, 512)
  poke(a, 0x00, 0x01, 0, 0, 0x02, 64, 0, 0)
  for k = 1, 5 do poke(a + 4 + 4 * k, 0x01, 0, 0, 0) end
  poke(a + 32, 0x00, 0x02, 0, 0, 0x06, 64, 0, 0)
  for k = 1, 3 do poke(a + 36 + 4 * k, 0x01, 0, 0, 0) end
  if kind == "oneshot" then
    poke(a + 0x100, 2, 0, 4, 0, 0, 0, 0, 0, 255, 255, 255)
  else
    poke(a + 0x100 + 10, 255)
  end
  if kind == "echo" then
    poke(a + 64, 0x00, 0x09, 0, 0, 0, 200, 0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0)
  end
  poke(a + 0x1E0, 0x00, 0xF8, 0x0A, 0x00)
end

local function release(channel) note(255, 255, 255, 255, 255, channel, false) end

function run_cases(list, frame)
  poke(0x5538, 64)  -- every channel at unity
  poke(0x553A, 64)  -- notes at full mix volume
  for _, i in ipairs(list) do
    while not fstat("/stop" .. i .. ".txt") do frame() end
    note()
    printh("stopped " .. i)
    while not fstat("/go" .. i .. ".txt") do frame() end
    local pitch, page, inst, kind, channel = table.unpack(cases[i])
    instrument(page, inst, kind)
    poke(0x553C, page)
    note(pitch, inst, 64, 0, 0, channel)
    if kind == "oneshot" then release(channel) end
    printh("played " .. i)
    if kind ~= "oneshot" then
      while not fstat("/release" .. i .. ".txt") do frame() end
      release(channel)
      printh("released " .. i)
    end
  end
end
]==]

_apply_system_settings({})  -- the volume of the settings
load(player)()
local child = _create_process_from_code(player .. "run_cases({3, 4, 6}, flip)\nwhile true do flip() end",
                                        "player", "/system/player.lua")
local function frame()
  _run_process_slice(child, 1)
  flip()
end
printh("ready")
run_cases({1, 2, 5}, frame)
while true do frame() end
