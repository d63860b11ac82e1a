-- The back arrow in the top-left corner of the video, shown and hidden by
-- the program ("show", "hide"). A click there is handled by the program.
local overlay = mp.create_osd_overlay("ass-events")
overlay.res_x = 1280
overlay.res_y = 720

local ARROW = "{\\an7\\pos(24,24)\\bord2\\3c&H000000&\\1c&HFFFFFF&\\1a&H20&\\p1}" ..
              "m 40 0 l 0 30 l 40 60 l 40 42 l 90 42 l 90 18 l 40 18{\\p0}"

mp.register_script_message("show", function()
    overlay.data = ARROW
    overlay:update()
end)

mp.register_script_message("hide", function()
    overlay:remove()
end)
