# The host stand-in's Ruby: the model object the plug-in asks for, opening a model,
# attributes, the menus, the companion functions that store the plug-in's settings
# in the model's attribute dictionaries, and the main loop.
module Sketchup
  # An open model: its document handle (what the plug-in resolves into the host's
  # document) and its file path.
  class Model
    attr_reader :skpdoc, :path

    def initialize(handle, path)
      @skpdoc = handle
      @path = path
    end

    def set_attribute(entity_id, dictionary, key, value)
      VemraHost.set_attribute(@skpdoc, entity_id, dictionary.to_s, key.to_s, value)
    end

    def get_attribute(entity_id, dictionary, key)
      VemraHost.get_attribute(@skpdoc, entity_id, dictionary.to_s, key.to_s)
    end

    # Lets go of the model's faces once their conversion has made the scene's primitives.
    def release_faces
      VemraHost.release_faces(@skpdoc)
    end

    # [view width, view height, latitude, longitude, north angle, [time], [sun], [selection]]
    def host_data
      VemraHost.model_data(@skpdoc)
    end

    # The faces it draws, those of a component once for each of its instances.
    def face_count
      VemraHost.face_count(@skpdoc)
    end

    # Whether a corner of a face it draws lies in its camera's view.
    def faces_in_view?
      VemraHost.faces_in_view?(@skpdoc)
    end

    # The diagonal of the box around what it draws, in its units (0 when it draws nothing).
    def extent
      VemraHost.model_extent(@skpdoc)
    end
  end

  def self.open_file(path)
    @active_model = Model.new(VemraHost.open(path), path)
  end

  def self.active_model
    raise "no model is open" unless @active_model
    @active_model
  end
end

module UI
  # A menu keeps its items; an item's block runs when it is chosen.
  class Menu
    attr_reader :name, :items

    def initialize(name)
      @name = name
      @items = []
    end

    def add_item(text, &block)
      @items << [text, block]
      @items.size
    end

    def choose(text)
      item = @items.find { |t, _| t == text }
      item && item[1] && item[1].call
    end
  end

  def self.menu(name)
    (@menus ||= {})[name] ||= Menu.new(name)
  end
end

# The material dialog's settings, stored with the material.
def crv_setmaterialinfofromID_2(id, finish, bumpiness, reflectance, version)
  m = Sketchup.active_model
  { "finish" => finish, "bumpiness" => bumpiness, "reflectance" => reflectance, "version" => version }.each do |k, v|
    m.set_attribute(id, "corvane", k, v)
  end
  true
end

# The light dialog's settings, stored with the component instance.
def crv_setlightinfotoselectedcomponentwithid(id, dimmer, cone, name, intensity, red, green, blue, _several, version)
  m = Sketchup.active_model
  { "light" => name, "lightdimmer" => dimmer, "lightconeangle" => cone, "lightintensity" => intensity,
    "lightcolr" => red, "lightcolg" => green, "lightcolb" => blue, "version" => version }.each do |k, v|
    m.set_attribute(id, "corvane", k, v)
  end
  true
end
