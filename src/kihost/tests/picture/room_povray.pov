// The bundled room (examples/room.json) for POV-Ray 3.7, as the peer its bounced light
// is measured against: the same camera, the grey floor and wall, the red box, the lamp
// (a point light falling off as 1/r^2) and the sun (parallel). The room's coordinates
// are z up; POV-Ray's are y up, so every point (x, y, z) of the room is <x, z, y> here,
// which also turns the room's right-handed axes into POV-Ray's left-handed ones.
//
// The lights are those of the renderer's own Presentation without its gathered light,
// fitted over its direct-only picture: a surface of albedo a facing the lamp at distance
// r under an angle t shows a * I * cos(t) / r^2, and a * E * cos(s) under the sun. The
// sky, which the renderer lights by as a light of its own, is left out: the measurement
// takes the bounced light as the picture with it less the picture without, and the
// renderer's sky is in both of its pictures.
//
//   povray room_povray.pov +W640 +H480 +A0.1 +FN +Oroom.png            with bounces
//   povray room_povray.pov +W640 +H480 +A0.1 +FN +Oroom.png Declare=Direct=1   without
#version 3.7;

#ifndef (Direct) #declare Direct = 0; #end

global_settings {
  assumed_gamma 1.0
  max_trace_level 10
  #if (Direct = 0)
  radiosity {
    pretrace_start 0.04
    pretrace_end 0.004
    count 1600
    nearest_count 10
    error_bound 0.2
    recursion_limit 4
    low_error_factor 0.5
    gray_threshold 0
    minimum_reuse 0.005
    brightness 1
    adc_bailout 0.002
    normal off
    media off
  }
  #end
}

// Vertical field of view 35 degrees on a 640 x 480 picture.
camera {
  perspective
  location <12.5, 11, -30>
  look_at <0, 3, 2.5>
  sky y
  right x * 640 / 480
  up y
  angle 2 * degrees(atan(tan(radians(17.5)) * 640 / 480))
}

background { rgb 0 }

// Host colours taken to linear light as the renderer takes them: ((c - 0.5) / 255)^2.2.
#macro Linear(C) pow((C - 0.5) / 255, 2.2) #end
#declare Grey = texture {
  pigment { rgb <Linear(160), Linear(160), Linear(160)> }
  finish { ambient 0 emission 0 diffuse 1 specular 0 }
}
#declare Red = texture {
  pigment { rgb <Linear(200), Linear(24), Linear(20)> }
  finish { ambient 0 emission 0 diffuse 1 specular 0 }
}

// The floor (z = 0, x -20 to 20, y -20 to 15) and the wall (y = 15, z 0 to 20), grey on
// both sides.
polygon { 5, <-20, 0, -20>, <20, 0, -20>, <20, 0, 15>, <-20, 0, 15>, <-20, 0, -20> texture { Grey } }
polygon { 5, <-20, 0, 15>, <20, 0, 15>, <20, 20, 15>, <-20, 20, 15>, <-20, 0, 15> texture { Grey } }

// The red box, 5 on a side, on the floor at the middle.
box { <-2.5, 0, -2.5>, <2.5, 5, 2.5> texture { Red } }

// The lamp at (7.5, -5, 15): fade_power 2 gives 2 / (1 + (r / fade_distance)^2), which
// is 2 * fade_distance^2 / r^2 within 1e-4 from r = 10 fade distances. Its colour
// (255, 245, 235) is decoded from display values to light, as the renderer decodes it.
#declare LampDistance = 0.1;
light_source {
  <7.5, 15, -5>
  rgb 855 * <Linear(255), Linear(245), Linear(235)> / (2 * LampDistance * LampDistance)
  fade_distance LampDistance
  fade_power 2
}

// The sun from (-0.4, -0.6, 0.7).
light_source {
  <-0.4, 0.7, -0.6> * 1000
  rgb 0.367
  parallel
  point_at <0, 0, 0>
}
