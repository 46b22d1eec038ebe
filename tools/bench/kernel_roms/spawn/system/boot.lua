-- Marks, by lines on standard output, the memory and CPU of making idle
-- processes: "before", then 200 processes are made in one go ("made"), each
-- runs its idle loop for 10 frames ("idle"); then 30 quiet frames, in which
-- the benchmark reads the figures of the last line, and exit.
for n = 1, 10 do flip() end
printh("before")
local ids = {}
for i = 1, 200 do
  ids[i] = _create_process_from_code("while true do flip() end", "idle" .. i, "/idle.lua")
end
printh("made")
for n = 1, 10 do
  for i = 1, 200 do _run_process_slice(ids[i], 0.01) end
  flip()
end
printh("idle")
for n = 1, 30 do flip() end
_signal(33)
while true do flip() end
